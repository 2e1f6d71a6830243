#include "content/LeaderboardScreen.h"

#include <string>

#include "content/UiBuild.h"
#include "profile/Table.h"

using namespace ui_build;

namespace {
constexpr int kRows = 10;
constexpr int kPageButtons = 3;
constexpr float kRowHeight = 110;
}  // namespace

LeaderboardScreen BuildLeaderboardScreen(qf::Engine& e, SceneObject& canvas) {
  LeaderboardScreen s;
  SceneObject& screen = Widget(e, "LeaderboardScreen", canvas, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {980, 1640});
  auto& panel = screen.AddComponent<qf::Image>();
  panel.color = {0.1f, 0.11f, 0.24f, 1};
  panel.cornerRadius = 70;
  qf::Text& title = Label(e, "LeaderboardTitle", Widget(e, "LeaderboardTitleArea", screen, {0.5f, 1}, {0.5f, 1}, {0, -50}, {700, 110}),
                          "LEADERBOARD", 70, true);
  title.color = {1, 1, 1, 1};
  s.close = &RoundButton(e, "LeaderboardClose", screen, {1, 1}, {1, 1}, {-40, -40}, {120, 120}, "\u2715", 60);

  auto& table = screen.AddComponent<Table>();
  for (int i = 0; i < kRows; ++i) {
    std::string row = "Row" + std::to_string(i);
    SceneObject& o = Widget(e, row, screen, {0.5f, 1}, {0.5f, 1}, {0, -190 - kRowHeight * static_cast<float>(i)}, {880, kRowHeight - 12});
    auto& back = o.AddComponent<qf::Image>();
    back.color = {1, 1, 1, i % 2 ? 0.05f : 0.1f};
    back.cornerRadius = 30;
    back.raycastTarget = false;
    auto& cell = o.AddComponent<Cell>();
    cell.orderText = &Label(e, row + "Order", Widget(e, row + "OrderArea", o, {0, 0.5f}, {0, 0.5f}, {20, 0}, {140, 90}), "", 46, true);
    cell.nameText = &Label(e, row + "Name", Widget(e, row + "NameArea", o, {0, 0.5f}, {0, 0.5f}, {180, 0}, {480, 90}), "", 46);
    cell.scoreText = &Label(e, row + "Score", Widget(e, row + "ScoreArea", o, {1, 0.5f}, {1, 0.5f}, {-20, 0}, {180, 90}), "", 46, true);
    table.cells.push_back(&cell);
  }

  // The navigation row: first, previous, the numbered pages, next, last.
  qf::Ref<Table> ref(&table);
  auto nav = [&](const std::string& name, float x, const std::string& caption, float width) -> qf::Button& {
    return RoundButton(e, name, screen, {0.5f, 0}, {0.5f, 0.5f}, {x, 150}, {width, 120}, caption, 48);
  };
  qf::Button& first = nav("FirstPage", -400, "\u00AB", 120);
  qf::Button& back = nav("PreviousPage", -270, "\u2039", 120);
  for (int i = 0; i < kPageButtons; ++i) {
    qf::Button& page = nav("Page" + std::to_string(i), -130 + 130 * static_cast<float>(i), std::to_string(i + 1), 120);
    page.AddClickHandler([ref, i] {
      if (Table* t = ref.Get()) t->PageButtonPressed(i);
    });
    table.pagesButtons.push_back(&page);
  }
  qf::Button& next = nav("NextPage", 270, "\u203A", 120);
  qf::Button& last = nav("LastPage", 400, "\u00BB", 120);
  first.AddClickHandler([ref] { if (Table* t = ref.Get()) t->GoToFirstPagePressed(); });
  back.AddClickHandler([ref] { if (Table* t = ref.Get()) t->PreviousPagePressed(); });
  next.AddClickHandler([ref] { if (Table* t = ref.Get()) t->NextPagePressed(); });
  last.AddClickHandler([ref] { if (Table* t = ref.Get()) t->GoToLastPagePressed(); });
  table.goToFistNamesButton = &first;
  table.goBackButton = &back;
  table.goNextButton = &next;
  table.goToLastButton = &last;
  table.HighlightButton();

  SceneObject& loading = Widget(e, "LoadingMenue", screen, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {600, 140});
  auto& loadingBack = loading.AddComponent<qf::Image>();
  loadingBack.color = {0, 0, 0.02f, 0.7f};
  loadingBack.cornerRadius = 50;
  loadingBack.raycastTarget = false;
  Label(e, "LoadingText", loading, "LOADING\u2026", 54, true).color = {1, 1, 1, 1};
  loading.SetActive(false);
  table.loadingMenue = &loading;

  screen.transform.SetLocalScale({0, 0, 0});  // pops in from the main screen's button
  s.rt = screen.GetComponent<qf::RectTransform>();
  s.table = &table;
  return s;
}
