#include "content/LeaderboardScreen.h"

#include <string>

#include "content/Tuning.h"
#include "content/UiBuild.h"
#include "menus/BackCloses.h"
#include "profile/Table.h"

namespace game {

using namespace ui_build;

namespace {
// The rows and page buttons the table pages through.
constexpr int kRows = 10;
constexpr int kPageButtons = 3;

const UiElement& Ui(std::string_view name) { return Tuning::Get().Ui("Leaderboard", name); }

// One row: a faint band with the rank, the name and the score.
Cell& BuildRow(qf::Engine& e, SceneObject& screen, int i) {
  const UiElement& look = Ui("Row");
  std::string row = "Row" + std::to_string(i);
  SceneObject& o = Widget(e, row, screen, look.anchor, look.pivot,
                          {look.position.x, look.position.y - look.Number("step") * static_cast<float>(i)}, look.size);
  auto& back = Picture(o, look);
  if (i % 2) back.color = look.ColorOf("oddColor");
  auto& cell = o.AddComponent<Cell>();
  cell.background = &back;
  cell.color = back.color;
  cell.ownColor = look.ColorOf("ownColor");
  auto column = [&](const char* part) -> qf::Text* {
    const UiElement& el = Ui(std::string("Row") + part);
    return &Label(e, row + part, Widget(e, row + part + "Area", o, el), "", el.fontSize, el.bold);
  };
  cell.orderText = column("Order");
  // Names and scores come from the service: each is cut to its column by its drawn width.
  cell.nameText = column("Name");
  cell.nameText->overflow = qf::Text::Overflow::Ellipsis;
  cell.scoreText = column("Score");
  cell.scoreText->overflow = qf::Text::Overflow::Ellipsis;
  const UiElement& mark = Ui("RowVerified");
  SceneObject& markArea = Widget(e, row + "VerifiedArea", o, mark);
  Label(e, row + "Verified", markArea, mark);
  markArea.SetActive(false);
  cell.verifiedMark = &markArea;
  return cell;
}

// The navigation row: first, previous, the numbered pages, next, last.
void BuildNavigation(qf::Engine& e, SceneObject& screen, Table& table) {
  const UiElement& look = Ui("PageNav");
  auto nav = [&](const std::string& name, qf::Vec2 position, const std::string& caption) -> qf::Button& {
    return RoundButton(e, name, screen, look.anchor, look.pivot, position, look.size, caption, look.fontSize);
  };
  qf::Ref<Table> ref(&table);
  qf::Button& first = nav("FirstPage", Ui("FirstPage").position, Ui("FirstPage").text);
  qf::Button& back = nav("PreviousPage", Ui("PreviousPage").position, Ui("PreviousPage").text);
  const UiElement& pages = Ui("Page");
  for (int i = 0; i < kPageButtons; ++i) {
    qf::Vec2 at{pages.position.x + pages.Number("step") * static_cast<float>(i), pages.position.y};
    qf::Button& page = nav("Page" + std::to_string(i), at, std::to_string(i + 1));
    page.AddClickHandler([ref, i] {
      if (Table* t = ref.Get()) t->PageButtonPressed(i);
    });
    table.pagesButtons.push_back(&page);
  }
  qf::Button& next = nav("NextPage", Ui("NextPage").position, Ui("NextPage").text);
  qf::Button& last = nav("LastPage", Ui("LastPage").position, Ui("LastPage").text);
  first.AddClickHandler([ref] { if (Table* t = ref.Get()) t->GoToFirstPagePressed(); });
  back.AddClickHandler([ref] { if (Table* t = ref.Get()) t->PreviousPagePressed(); });
  next.AddClickHandler([ref] { if (Table* t = ref.Get()) t->NextPagePressed(); });
  last.AddClickHandler([ref] { if (Table* t = ref.Get()) t->GoToLastPagePressed(); });
  table.goToFistNamesButton = &first;
  table.goBackButton = &back;
  table.goNextButton = &next;
  table.goToLastButton = &last;
}

}  // namespace

LeaderboardScreen BuildLeaderboardScreen(qf::Engine& e, SceneObject& canvas) {
  LeaderboardScreen s;
  SceneObject& screen = Widget(e, "LeaderboardScreen", canvas, Ui("LeaderboardScreen"));
  Picture(screen, Ui("LeaderboardScreen"), true);
  const UiElement& title = Ui("LeaderboardTitle");
  Label(e, "LeaderboardTitle", Widget(e, "LeaderboardTitleArea", screen, title), title);
  s.close = &RoundButton(e, "LeaderboardClose", screen, Ui("LeaderboardClose"));
  screen.AddComponent<BackCloses>().closeButton = s.close;

  auto& table = screen.AddComponent<Table>();
  // Closed, the board stops asking the service.
  qf::Ref<Table> tableRef(&table);
  s.close->AddClickHandler([tableRef] {
    if (Table* t = tableRef.Get()) t->StopFetching();
  });
  for (int i = 0; i < kRows; ++i) table.cells.push_back(&BuildRow(e, screen, i));
  BuildNavigation(e, screen, table);
  table.HighlightButton();

  SceneObject& loading = Widget(e, "LoadingMenue", screen, Ui("LoadingMenue"));
  Picture(loading, Ui("LoadingMenue"));
  PlacedLabel(e, "LoadingText", loading, Ui("LoadingText"));
  SceneObject& line = *PlacedLabel(e, "BoardOffline", loading, Ui("BoardOffline")).Object().Parent();
  line.SetActive(false);
  loading.SetActive(false);
  table.loadingMenue = &loading;
  table.offlineLine = &line;

  screen.transform.SetLocalScale({0, 0, 0});  // pops in from the main screen's button
  s.rt = screen.GetComponent<qf::RectTransform>();
  s.table = &table;
  return s;
}

}  // namespace game
