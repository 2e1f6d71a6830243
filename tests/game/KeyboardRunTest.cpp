// The whole game by keyboard alone: every screen, a run started, steered and ended, and the
// registration pop-up after it, with no pointer event at all.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/game/GameRun.h"

namespace {

using game_run::RunGameScript;
using game_run::RunResult;

// Arrow keys move the focus ring (Up from PLAY reaches the leaderboard button above the tabs);
// Return activates, Escape goes back; on the wheel Left and Right turn it and Return selects.
constexpr const char* kScript = R"(wait 1.5
key Up
frames 2
key Return
wait 1.5
key Escape
wait 1.5
key Right
frames 2
key Return
wait 2
key Right
wait 0.5
key Right
wait 0.5
key Left
wait 0.5
dump
key Return
wait 1.5
key Tab
frames 2
key Tab
frames 2
key Return
wait 1.5
key Up
frames 2
key Return
wait 0.2
key Escape
wait 1.5
dump
key Return
until run_start 5
wait 0.3
key Left
frames 2
key Down
frames 2
key Right
until revive_offer 60
wait 0.5
key Down
frames 2
key Down
frames 2
key Return
until scene 5
wait 2
key Return
frames 2
key Down
frames 2
key Return
frames 2
type Ann
key Return
wait 1
)";

TEST(KeyboardRun, EveryScreenAndARunWithTheKeyboardAlone) {
  RunResult run = RunGameScript(kScript, {"--network", "on"});
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> clicks;
  std::vector<const nlohmann::json*> states;
  for (auto& r : run.rows) {
    if (r["ev"] == "click") clicks.push_back(r["name"]);
    if (r["ev"] == "state") states.push_back(&r);
  }
  // clang-format off
  const std::vector<std::string> expected = {
      "LeaderboardButton", "LeaderboardClose",    // opened from PLAY with Up, closed with Escape
      "PlayerSelectorMenue",                      // Right from PLAY, Return
      "SettingsMenue", "TapZonesButton",          // back on the main screen with the focus on PLAY: Tab, Tab;
                                                  // Up from SETTINGS to the toggle nearest above it
      "MainMenue",                                // Escape from the settings
      "MainMenue",                                // Return on PLAY: the run starts
      "LeftUp", "LeftDown", "RightDown",          // arrows steer from the true wall's quadrant
      "Skip",                                     // the revive screen: Down brings the focus in, Down to Skip
      // The pop-up after the lost run opens with the caret in the name: Return on it empty is refused
      // and the caret stays; Down leaves the name for CONFIRM, Return there is refused too and puts the
      // caret back; the name typed, Return confirms.
      "RegisterConfirm", "RegisterConfirm", "RegisterConfirm",
  };
  // clang-format on
  EXPECT_EQ(clicks, expected);
  // The wheel turned right twice and left once: the second item is stored.
  ASSERT_EQ(states.size(), 2u);
  EXPECT_TRUE((*states[0])["ui"].contains("ItemDescriptionText"));
  int selected = -1;
  std::string name;
  for (auto& r : run.rows) {
    if (r["ev"] == "pref" && r["key"] == "SelectedShape") selected = r["value"];
    if (r["ev"] == "pref" && r["key"] == "PlayerName") name = r["value"];
  }
  EXPECT_EQ(selected, 1);
  EXPECT_EQ(name, "Ann");
  // Escape brought the main screen back.
  EXPECT_TRUE((*states[1])["ui"].contains("ScoreText"));
  EXPECT_EQ(run.Count("run_start"), 1);
  EXPECT_EQ(run.Count("run_end"), 1);
}

}  // namespace
