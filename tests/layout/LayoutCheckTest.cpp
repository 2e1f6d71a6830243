// Every screen and pop-up of the shipped scenes, at every supported window size, as a player
// sees it once it has settled: no two texts overlap, every text fits its rectangle, nothing
// leaves the screen, no widget runs over a text it does not belong to, every text reads at
// 4.5:1 or better against what lies under it, the tab underline sits under the open tab, also
// after the window changed size, and a slider's knob keeps to its track. One line per fault.
//
// By hand: build/bin/layout_tests [--gtest_filter='*1280x720*']

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/Scenes.h"
#include "content/Tuning.h"
#include "gameplay/StateDump.h"
#include "platform/app/App.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/SceneObject.h"
#include "platform/core/Trace.h"
#include "platform/input/Input.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"
#include "profile/ScoreOutbox.h"
#include "progression/LevelsBar.h"
#include "tests/game/NetStandIns.h"
#include "tests/layout/LayoutCheck.h"

using namespace game;  // the game's classes, under test

namespace qf {
// Test names and messages show a size as 1280x720.
inline void PrintTo(const Vec2Int& s, std::ostream* out) { *out << s.x << "x" << s.y; }
}  // namespace qf

namespace layout_check {
namespace {

std::string SizeText(qf::Vec2Int s) { return std::to_string(s.x) + "x" + std::to_string(s.y); }

// A screen reached by the script so far and settled: its findings are taken there, after
// `change` (a recolouring, a planted fault) when there is one.
struct Visit {
  std::string screen;
  std::string script;
  std::function<void(qf::Engine&)> change = nullptr;
};

class LayoutRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inspector = new Inspector;
    std::string error;
    if (!inspector->Open(QUADFIT_CONTENT_DIR, error)) openError = error;
  }
  static void TearDownTestSuite() {
    delete inspector;
    inspector = nullptr;
  }
  void SetUp() override {
    // Not a skip: a check that cannot look must not pass.
    if (!openError.empty()) FAIL() << "the layout check needs an offscreen OpenGL context: " << openError;
  }

  // Runs `scene` headless at `size` through the visits; each visit's findings are named after
  // its screen and `size`, or `label` when given.
  void Run(const std::string& scene, qf::Vec2Int size, const std::vector<Visit>& visits,
           std::vector<std::string> extra = {}, const std::string& label = "") {
    qf::ProcessState::Reset();
    qf::Input::Reset();
    qf::Log::SetEcho(false);
    char tmpl[] = "/tmp/quadfit-layout-XXXXXX";
    std::filesystem::path dir = mkdtemp(tmpl);
    std::string script;
    for (const Visit& v : visits) script += v.script + "dump\n";
    std::ofstream(dir / "script.txt") << script;
    std::vector<std::string> args = {"quadfit", "--headless", "--scene", scene,
                                     "--seed",  "5",          "--size",  SizeText(size)};
    args.insert(args.end(), {"--data-dir", (dir / "data").string(), "--script", (dir / "script.txt").string()});
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());

    size_t seen = 0;
    std::vector<std::string> before;  // every finding of the visit before
    int provider = 0;
    qf::GameSetup setup;
    setup.registerScenes = RegisterScenes;
    setup.start = [&](qf::Engine& engine, const qf::Options&) {
      provider = qf::Trace::AddStateProvider([&](qf::Trace::Fields&) {
        if (seen >= visits.size()) return;
        const Visit& v = visits[seen++];
        if (v.change) v.change(engine);
        std::string where = v.screen + " at " + (label.empty() ? SizeText(size) : label);
        std::vector<std::string> found = inspector->Inspect(engine, where);
        // A visit that varies the screen before it reports what the variation brought, not again
        // what the screen had already.
        auto message = [](const std::string& f) { return f.substr(f.find(": ")); };
        std::vector<std::string> all = found;
        if (v.change) {
          std::erase_if(found, [&](const std::string& f) {
            return std::any_of(before.begin(), before.end(),
                               [&](const std::string& b) { return message(b) == message(f); });
          });
        }
        before = std::move(all);
        findings.insert(findings.end(), found.begin(), found.end());
        byVisit.push_back(std::move(found));
      });
    };
    ScoreOutbox::AddTo(setup);  // as the game's main does
    int status = qf::RunGame(static_cast<int>(argv.size()), argv.data(), setup);
    qf::Trace::RemoveStateProvider(provider);
    std::filesystem::remove_all(dir);
    qf::Log::SetEcho(true);
    EXPECT_EQ(status, 0) << scene << " run at " << SizeText(size);
    EXPECT_EQ(seen, visits.size()) << scene << " run at " << SizeText(size) << ": the script stopped early";
  }

  static inline Inspector* inspector = nullptr;
  static inline std::string openError;
  std::vector<std::string> findings;
  std::vector<std::vector<std::string>> byVisit;  // the findings of each visit, in order
};

class Screens : public LayoutRun, public ::testing::WithParamInterface<qf::Vec2Int> {};
using PlantedFaults = LayoutRun;

// A full page of the board with long names and big scores.
std::string BoardPage() {
  const char* names[] = {"Maximilian Weber", "Alexandra Novak", "Christopher Lee", "Anastasia Ivanova",
                         "Jonathan Harris",  "Gabriela Santos", "Sebastian Kowal", "Valentina Rossi",
                         "Frederick Olsen",  "Isabella Moreau"};
  nlohmann::json rows = nlohmann::json::array();
  // Every other score verified: its mark must fit beside the widest scores too.
  for (int i = 0; i < 10; ++i) {
    rows.push_back({{"name", names[i]}, {"score", 998877 - i * 1111}, {"verified", i % 2 == 0}});
  }
  return nlohmann::json{{"pageNumber", 1}, {"pageSize", 10}, {"totalPages", 9}, {"data", rows}}.dump();
}

TEST_P(Screens, ReadCleanlyOnceSettled) {
  const qf::Vec2Int size = GetParam();
  Run("Logo", size, {{"logo", "wait 1\n"}});
  Run("Loading", size,
      {{"loading early", "wait 0.4\n"}, {"loading halfway", "wait 1.1\n"}, {"loading late", "wait 1\n"}});

  std::vector<Visit> game = {
      {"main", "wait 1.5\n"},
      {"shapes", "click PlayerSelectorMenue\nwait 1.5\n"},
      {"settings", "click SettingsMenue\nwait 1.5\n"},
      {"level banner", "click MainMenue\nwait 1.5\nclick MainMenue\nautoplay on\nuntil level_up 60\nframes 20\n"}};
  // The level bar in every level's colour, set the way a level change sets it.
  const LevelTable& levels = Tuning::Get().levels;
  std::vector<qf::Color> colours{levels.firstColor};
  colours.insert(colours.end(), levels.colors.begin(), levels.colors.end());
  for (size_t i = 0; i < colours.size(); ++i) {
    game.push_back({"level bar in level colour " + std::to_string(i), "", [c = colours[i]](qf::Engine& e) {
                      e.Find("LevelsBarPanel")->GetComponent<LevelsBar>()->SetColor(c);
                    }});
  }
  game.push_back({"pause", "key P\nwait 1\n"});
  game.push_back({"revive", "key P\nwait 3.5\nautoplay off\nuntil revive_offer 30\nwait 1\n"});
  game.push_back({"registration", "click Skip\nuntil scene 10\nwait 1.5\nkey Return\nwait 1.5\n"});
  Run("Game", size, game);

  // A run of its own: the reply lands on a frame of its own choosing, and the run above stays
  // the same run every time.
  net_stand_ins::StandIn board(200, BoardPage());
  Run("Game", size, {{"leaderboard", "wait 1.5\nclick LeaderboardButton\nuntil http 5\nwait 1.5\n"}},
      {"--leaderboard-url", "http://127.0.0.1:" + std::to_string(board.port), "--network", "on"});

  // The window changes shape between frames: the menu follows it.
  const qf::Vec2Int from = size.x > size.y ? qf::Vec2Int{540, 960} : qf::Vec2Int{1280, 720};
  const std::string resize = "size " + SizeText(size) + "\n";
  Run("Game", from,
      {{"main", "wait 1.5\n" + resize + "wait 1.5\n"},
       {"settings", "click SettingsMenue\nwait 1.5\n"},
       {"shapes", "click PlayerSelectorMenue\nwait 1.5\n"}},
      {}, SizeText(size) + " after a resize from " + SizeText(from));

  std::string all;
  for (const std::string& f : findings) all += f + "\n";
  EXPECT_TRUE(findings.empty()) << findings.size() << " layout faults:\n" << all;
}

// The avatar spins in the middle of the settings screen, between the name's controls and the
// sound toggles. Every shape the wheel offers, at sizes from narrow to flat, through half a turn
// (its outline repeats after that), once the screen is in: the avatar's screen rectangle crosses
// none of the controls. The 3D avatar is not in the UI's draw list, so the state dump tells.
class AvatarOnSettings : public LayoutRun, public ::testing::WithParamInterface<qf::Vec2Int> {};

TEST_P(AvatarOnSettings, CrossesNoControl) {
  const qf::Vec2Int size = GetParam();
  const char* controls[] = {"SettingsName", "SettingsSave", "MusicButton", "VolumeButton"};
  // Past every level rule, so that the tall shapes opened by levels can be chosen.
  const int wheel = static_cast<int>(Tuning::Get().selector.items.size());
  ASSERT_GT(wheel, 0);
  char tmpl[] = "/tmp/quadfit-avatar-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  std::string report;
  std::set<std::string> shapes;
  const int dump = qf::Trace::AddStateProvider(StateDump::Fill);  // as the game's main does
  for (int item = 0; item < wheel; ++item) {
    const std::string trace = (dir / ("trace" + std::to_string(item))).string();
    std::vector<Visit> visits = {
        {"settings", "setting SelectedShape " + std::to_string(item) +
                         "\nsetting CurrentLevel 40\nwait 2\nclick SettingsMenue\nwait 1.5\n"}};
    for (int i = 0; i < 6; ++i) visits.push_back({"settings turning", "wait 0.5\n"});
    // The longest word SAVE shows, on the narrower button of the row.
    visits.push_back({"settings refusing a blank name", "click SettingsSave\nframes 2\n"});
    Run("Game", size, visits, {"--trace", trace});
    std::ifstream in(trace);
    int states = 0;
    for (std::string line; std::getline(in, line);) {
      const nlohmann::json ev = nlohmann::json::parse(line, nullptr, false);
      if (ev.is_discarded() || ev.value("ev", "") != "state") continue;
      ++states;
      const nlohmann::json& a = ev["avatar"]["screen"];
      ASSERT_TRUE(a.is_array() && a.size() == 4) << line;
      const std::string shape = ev["avatar"].value("shape", "");
      shapes.insert(shape);
      const float ax = a[0], ay = a[1], aw = a[2], ah = a[3];
      for (const char* name : controls) {
        ASSERT_TRUE(ev["rects"].contains(name)) << name << " not shown at " << SizeText(size);
        const nlohmann::json& r = ev["rects"][name];
        const float x = r[0], y = r[1], w = r[2], h = r[3];
        const float across = std::min(ax + aw, x + w) - std::max(ax, x);
        const float down = std::min(ay + ah, y + h) - std::max(ay, y);
        if (across > 0 && down > 0) {
          report += shape + " at t " + ev["t"].dump() + " over " + name + " by " + std::to_string(across) + "x" +
                    std::to_string(down) + " px\n";
        }
      }
    }
    EXPECT_EQ(states, static_cast<int>(visits.size())) << "item " << item;
  }
  qf::Trace::RemoveStateProvider(dump);
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(shapes.count("Diamond")) << "the tallest shape was never on show";
  EXPECT_EQ(report, "") << "at " << SizeText(size);
  std::string all;
  for (const std::string& f : findings) all += f + "\n";
  EXPECT_TRUE(findings.empty()) << findings.size() << " layout faults:\n" << all;
}

INSTANTIATE_TEST_SUITE_P(Sizes, AvatarOnSettings,
                         ::testing::Values(qf::Vec2Int{540, 960}, qf::Vec2Int{400, 900}, qf::Vec2Int{1280, 720},
                                           qf::Vec2Int{1920, 1080}, qf::Vec2Int{1000, 300}),
                         [](const ::testing::TestParamInfo<qf::Vec2Int>& info) { return SizeText(info.param); });

// The widest names the board and the name field take, and the largest score, at once: each must
// fit its column beside the others.
const std::string kWideName(16, 'W');  // the name field's limit, in its widest letter
const std::vector<std::string> kWideNames = {std::string(20, 'm'), kWideName, std::string(32, 'W'),
                                             "Maximilian Weber-Oppenheimer", std::string(32, 'i')};
constexpr int kLargestScore = 2147483647;

std::string WideBoardPage() {
  nlohmann::json rows = nlohmann::json::array();
  for (int i = 0; i < 10; ++i) {
    rows.push_back({{"name", kWideNames[static_cast<size_t>(i) % kWideNames.size()]},
                    {"score", kLargestScore - i},
                    {"verified", i % 2 == 0}});
  }
  return nlohmann::json{{"pageNumber", 1}, {"pageSize", 10}, {"totalPages", 9}, {"data", rows}}.dump();
}

// Names and scores from outside are cut to their cells by their drawn width, at every size, in
// the board's rows, the name fields (stored and being typed) and the run's scores.
TEST_P(Screens, FitTheWidestNamesAndScores) {
  const qf::Vec2Int size = GetParam();
  net_stand_ins::StandIn board(200, WideBoardPage());
  Run("Game", size,
      {{"leaderboard with the widest names", "wait 1.5\nclick LeaderboardButton\nuntil http 5\nwait 1.5\n"}},
      {"--leaderboard-url", "http://127.0.0.1:" + std::to_string(board.port), "--network", "on"});

  auto largestScore = [](const char* label) {
    return [label](qf::Engine& e) { e.Find(label)->GetComponent<qf::Text>()->SetText(std::to_string(kLargestScore)); };
  };
  Run("Game", size,
      {{"settings with the widest name",
        "setting PlayerName \"" + kWideName + "\"\nwait 1.5\nclick SettingsMenue\nwait 1.5\n"},
       {"settings typing the widest name", "click SettingsName\nkey End\nkey Backspace\ntype W\nkey Home\nframes 2\n"},
       {"settings typing, caret at the end", "key End\nframes 2\n"},
       {"run with the largest score", "key Escape\nclick MainMenue\nwait 1.5\nclick MainMenue\nwait 1\n",
        largestScore("RunScoreText")},
       {"revive with the largest score", "until revive_offer 30\nwait 1\n", largestScore("ReviveScoreText")}});
  std::string all;
  for (const std::string& f : findings) all += f + "\n";
  EXPECT_TRUE(findings.empty()) << findings.size() << " layout faults:\n" << all;
}

// The ratio every contrast finding rests on, at the WCAG 2 reference points.
TEST(Contrast, MatchesTheReferenceRatios) {
  EXPECT_NEAR(qf::ContrastRatio({0, 0, 0, 1}, {1, 1, 1, 1}), 21, 1e-9);
  EXPECT_NEAR(qf::ContrastRatio({0.3f, 0.6f, 0.9f, 1}, {0.3f, 0.6f, 0.9f, 0.2f}), 1, 1e-9);  // alpha is not read
  const float grey = 0x76 / 255.0f;  // #767676, the lightest grey that passes on white
  EXPECT_NEAR(qf::ContrastRatio({grey, grey, grey, 1}, {1, 1, 1, 1}), 4.54, 0.005);
}

// Each kind of fault, planted in the shipped menu, is reported, and the menu as shipped is clean:
// a check that stopped seeing would pass everything.
TEST_F(PlantedFaults, EachKindInTheMenuIsReported) {
  auto nudge = [](const char* name, qf::Vec2 by) {
    return [name, by](qf::Engine& e) {
      auto* rt = e.Find(name)->GetComponent<qf::RectTransform>();
      rt->SetAnchoredPosition(rt->AnchoredPosition() + by);
    };
  };
  auto label = [](const char* name) {
    return [name](qf::Engine& e) { return e.Find(name)->GetComponent<qf::Text>(); };
  };
  struct Case {
    Visit visit;
    std::string expected;  // a part of one finding
  };
  const std::vector<Case> cases = {
      {{"main", "wait 1.5\n", {}}, ""},
      {{"contrast", "",
        [label](qf::Engine& e) {
          label("TapToPlay")(e)->color = {0.2f, 0.15f, 0.5f, 1};
        }},
       "TapToPlay has contrast"},
      {{"fit", "", [label](qf::Engine& e) { label("ScoreText")(e)->SetText("Score:1234567890123456789012345"); }},
       "ScoreText \"Score:1234567890123456789012345\" does not fit"},
      {{"edge", "", nudge("TitleArea", {700, 0})}, "Title leaves the screen"},
      {{"crossing", "", nudge("LeaderboardButton", {0, 90})}, "LeaderboardButton runs over Tagline"},
      {{"underline", "", nudge("TabHighlight", {6, 0})}, "TabHighlight spans"},
      {{"overlap", "click SettingsMenue\nwait 1.5\n", nudge("NameCaptionArea", {0, 100})},
       "SettingsTitle overlaps NameCaption"},
  };
  std::vector<Visit> visits;
  for (const Case& c : cases) visits.push_back(c.visit);
  Run("Game", {540, 960}, visits);
  ASSERT_EQ(byVisit.size(), cases.size());
  // The loading slider's knob as Percently sizes it by the screen's canvas, on a wide screen.
  Run("Loading", {1280, 720}, {{"knob", "wait 0.5\n", [](qf::Engine& e) {
                                  const float side = e.Find("Canvas")->GetComponent<qf::Canvas>()->Size().x / 18;
                                  e.Find("Handle")->GetComponent<qf::RectTransform>()->SetSizeDelta({side, side});
                                }}});
  ASSERT_EQ(byVisit.size(), cases.size() + 1);
  std::string knob;
  for (const std::string& f : byVisit.back()) knob += f + "\n";
  EXPECT_NE(knob.find("LoadingSlider's knob is"), std::string::npos) << knob;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string seen;
    bool found = false;
    for (const std::string& f : byVisit[i]) {
      seen += f + "\n";
      found = found || f.find(cases[i].expected) != std::string::npos;
    }
    if (cases[i].expected.empty()) EXPECT_EQ(seen, "") << "the shipped main screen";
    else EXPECT_TRUE(found) << cases[i].expected << " not among:\n" << seen;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Screens,
                         ::testing::Values(qf::Vec2Int{480, 480}, qf::Vec2Int{540, 960}, qf::Vec2Int{720, 1280},
                                           qf::Vec2Int{1280, 720}, qf::Vec2Int{1920, 1080}, qf::Vec2Int{3840, 2160}),
                         [](const ::testing::TestParamInfo<qf::Vec2Int>& info) { return SizeText(info.param); });

}  // namespace
}  // namespace layout_check
