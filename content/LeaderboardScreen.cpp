#include "content/LeaderboardScreen.h"

#include <string>
#include <string_view>

#include "content/Tuning.h"
#include "content/UiBuild.h"
#include "menus/BackCloses.h"
#include "profile/RunViewer.h"
#include "profile/Table.h"

namespace game {

using namespace ui_build;

namespace {
// The rows and page buttons the table pages through.
constexpr int kRows = 10;
constexpr int kPageButtons = 3;

const UiElement& Ui(std::string_view name) { return Tuning::Get().Ui("Leaderboard", name); }

// One row: a faint band with the rank, the name and the score; a medal behind the first three
// ranks, and bars in place of the name and score until the row has an entry.
Cell& BuildRow(qf::Engine& e, SceneObject& screen, int i) {
  const UiElement& look = Ui("Row");
  std::string row = "Row" + std::to_string(i);
  auto spot = [i](const UiElement& look) {
    const float down = look.Number("step") * static_cast<float>(i);
    return Spot::At(look.anchor, look.pivot, {look.position.x, look.position.y - down}, look.size);
  };
  const Spot tall = spot(look);
  SceneObject& o = Widget(e, row, screen, look.anchor, look.pivot, tall.anchoredPosition, look.size);
  PlaceRect(o, tall, spot(look.Wide()));
  auto& back = Picture(o, look);
  if (i % 2) back.color = look.ColorOf("oddColor");
  auto& cell = o.AddComponent<Cell>();
  cell.background = &back;
  cell.color = back.color;
  cell.ownColor = look.ColorOf("ownColor");
  const UiElement& medal = Ui("RowMedal");
  auto column = [&](const char* part, qf::UiDrawItem::HAlign align) -> qf::Text* {
    const UiElement& el = Ui(std::string("Row") + part);
    SceneObject& area = Widget(e, row + part + "Area", o, el);
    if (part == std::string_view("Order")) {
      // Under the rank's label, so the rank is drawn over it.
      SceneObject& m = Widget(e, row + "Medal", area, medal);
      cell.medal = &Picture(m, medal);
      m.SetActive(false);
    }
    qf::Text& label = Label(e, row + part, area, "", el.fontSize, el.bold);
    label.hAlign = align;
    PlaceFont(label.Object(), el.fontSize, el.Wide().fontSize);
    return &label;
  };
  cell.orderText = column("Order", qf::UiDrawItem::HAlign::Right);
  cell.orderColor = cell.orderText->color;
  cell.medalColors = {medal.ColorOf("gold"), medal.ColorOf("silver"), medal.ColorOf("bronze")};
  cell.medalTextColor = medal.ColorOf("textColor");
  // Names and scores come from the service: each is cut to its column by its drawn width.
  cell.nameText = column("Name", qf::UiDrawItem::HAlign::Left);
  cell.nameText->overflow = qf::Text::Overflow::Ellipsis;
  cell.scoreText = column("Score", qf::UiDrawItem::HAlign::Right);
  cell.scoreText->overflow = qf::Text::Overflow::Ellipsis;
  const UiElement& mark = Ui("RowVerified");
  SceneObject& markArea = Widget(e, row + "VerifiedArea", o, mark);
  Label(e, row + "Verified", markArea, mark);
  markArea.SetActive(false);
  cell.verifiedMark = &markArea;
  // Over the mark: a verified row's run can be watched.
  qf::Button& watch = RoundButton(e, row + "Watch", o, Ui("RowWatch"));
  watch.Object().SetActive(false);
  cell.watchButton = &watch.Object();
  SceneObject& placeholder = Stretched(e, row + "Placeholder", o);
  for (const char* bar : {"NameBar", "ScoreBar"}) {
    const UiElement& el = Ui(std::string("Row") + bar);
    Picture(Widget(e, row + bar, placeholder, el), el);
  }
  cell.placeholder = &placeholder;
  return cell;
}

// The navigation row: first, previous, the numbered pages, next, last.
void BuildNavigation(qf::Engine& e, SceneObject& screen, Table& table) {
  const UiElement& look = Ui("PageNav");
  // At `at` of the entry (and of its wide part on a wide screen), `step` times i to the right.
  auto nav = [&](const std::string& name, const UiElement& at, const std::string& caption, int i = 0) -> qf::Button& {
    auto spot = [i](const UiElement& look, const UiElement& at) {
      const float right = i ? at.Number("step") * static_cast<float>(i) : 0;
      Spot s = Spot::At(look.anchor, look.pivot, {at.position.x + right, at.position.y}, look.size);
      // Grown to a finger's size, the buttons would run into each other: the row spreads out.
      s.hasTouchPosition = true;
      s.touchPosition = {s.anchoredPosition.x * look.Number("touchSpread"), s.anchoredPosition.y};
      return s;
    };
    const Spot tall = spot(look, at);
    qf::Button& b =
        RoundButton(e, name, screen, look.anchor, look.pivot, tall.anchoredPosition, look.size, caption, look.fontSize);
    PlaceRect(b.Object(), tall, spot(look.Wide(), at.Wide()));
    PlaceCorners(b.Object(), look.size.y * 0.3f, look.Wide().size.y * 0.3f);
    PlaceFont(b.Object().Child(0), look.fontSize, look.Wide().fontSize);
    return b;
  };
  qf::Ref<Table> ref(&table);
  qf::Button& first = nav("FirstPage", Ui("FirstPage"), Ui("FirstPage").text);
  qf::Button& back = nav("PreviousPage", Ui("PreviousPage"), Ui("PreviousPage").text);
  const UiElement& pages = Ui("Page");
  for (int i = 0; i < kPageButtons; ++i) {
    qf::Button& page = nav("Page" + std::to_string(i), pages, std::to_string(i + 1), i);
    page.AddClickHandler([ref, i] {
      if (Table* t = ref.Get()) t->PageButtonPressed(i);
    });
    table.pagesButtons.push_back(&page);
  }
  qf::Button& next = nav("NextPage", Ui("NextPage"), Ui("NextPage").text);
  qf::Button& last = nav("LastPage", Ui("LastPage"), Ui("LastPage").text);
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
  s.title = &Label(e, "LeaderboardTitle", Widget(e, "LeaderboardTitleArea", screen, title), title);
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
  // The boards by period, each opened on the player's own page as the board is.
  const std::pair<const char*, const char*> tabs[] = {{"BoardAll", ""}, {"BoardWeek", "week"}, {"BoardDay", "day"}};
  for (const auto& [name, period] : tabs) {
    qf::Button& tab = RoundButton(e, name, screen, Ui(name));
    tab.AddClickHandler([tableRef, period = std::string(period)] {
      if (Table* t = tableRef.Get()) t->ShowPeriod(period);
    });
    table.periodTabs.emplace_back(period, &tab);
    table.tabColor = tab.Object().GetComponent<qf::Image>()->color;
  }
  table.HighlightButton();

  // Watching runs: each verified row's control, the player's own best run, and what went wrong.
  auto& viewer = screen.AddComponent<RunViewer>();
  qf::Ref<RunViewer> viewerRef(&viewer);
  for (int i = 0; i < kRows; ++i) {
    Cell* cell = table.cells[static_cast<size_t>(i)].Get();
    qf::Button* watch = cell->watchButton.Get()->GetComponent<qf::Button>();
    qf::Ref<Cell> cellRef(cell);
    watch->AddClickHandler([viewerRef, cellRef] {
      RunViewer* v = viewerRef.Get();
      Cell* c = cellRef.Get();
      if (v && c && !c->watchId.empty()) v->WatchRecord(c->watchId);
    });
  }
  qf::Button& best = RoundButton(e, "WatchBest", screen, Ui("WatchBest"));
  best.AddClickHandler([viewerRef] {
    if (RunViewer* v = viewerRef.Get()) v->WatchBest();
  });
  best.Object().SetActive(false);
  viewer.watchBest = &best.Object();
  qf::Text& said = PlacedLabel(e, "WatchMessage", screen, Ui("WatchMessage"));
  said.Object().Parent()->SetActive(false);
  viewer.message = &said;
  s.viewer = &viewer;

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
