// The real game scene, headless, as a script drives it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>

#include "content/Tuning.h"
#include "platform/store/SettingsStore.h"
#include "tests/game/GameRun.h"

namespace {

using game_run::RunGameScript;
using game_run::RunResult;

// The bot takes every true wall: from the first level, through level changes and their banners,
// and from a stored level beyond what 200 groups from the start would reach (faster, more walls).
// However many levels end on the way, the course keeps only the groups the avatar may still meet
// or has just passed.
TEST(AutoplayRun, AutoplayTakesEveryTrueWallFromTheFirstLevelAndAFastOne) {
  struct Case {
    int storedLevel;
    double seconds;
    int passes, levelUps;  // at least
  };
  for (Case c : {Case{0, 30, 15, 2}, Case{20, 30, 20, 1}}) {
    char tmpl[] = "/tmp/quadfit-level-XXXXXX";
    std::filesystem::path dir = mkdtemp(tmpl);
    qf::SettingsStore(dir.string()).SetInt("CurrentLevel", c.storedLevel);
    RunResult run = RunGameScript("wait 0.5\nclick MainMenue\nwait " + std::to_string(c.seconds) + "\ndump\n",
                                  {"--autoplay", "--data-dir", dir.string()});
    std::filesystem::remove_all(dir);
    EXPECT_EQ(run.status, 0) << c.storedLevel;
    EXPECT_EQ(run.Count("wrong_wall"), 0) << c.storedLevel;
    for (auto& r : run.rows) {
      if (r["ev"] != "state") continue;
      int behind = 0;
      for (auto& g : r["groups"]) behind += g["z"].get<double>() < r["avatar"]["pos"][2].get<double>();
      EXPECT_LE(behind, 2) << c.storedLevel;  // the group just passed, and the one before it for its last second
      EXPECT_LE(r["groups"].size(), 3u) << c.storedLevel;
    }
    EXPECT_GE(run.Count("pass"), c.passes) << c.storedLevel;
    EXPECT_GE(run.Count("level_up"), c.levelUps) << c.storedLevel;
    int last = 0;
    for (auto& r : run.rows) {
      if (r["ev"] != "pass") continue;
      EXPECT_EQ(r["score"], last + 1);
      last = r["score"];
    }
    EXPECT_EQ(run.Count("run_start"), 1);
  }
}

// From level 201 on one fixed step carries the avatar farther than the window in which its box
// overlaps a trigger, so a step could carry it over a group's triggers: nothing passed, nothing
// hit, and the run flew on with no group ahead. Autoplay from such levels (the one where a run
// first broke, and faster ones up to a step of nearly four windows; far beyond, the bot's
// reaction frames outlast the flight between groups) passes group after group: passes are
// counted every second, and at every look a group stands ahead of the avatar, no farther than
// the course lays the next one out.
TEST(AutoplayRun, AutoplayPassesEveryGroupWhereOneStepOutrunsATrigger) {
  const double reach = 2.0 * Tuning::Get().course.distanceBetweenGroups;
  constexpr int kSeconds = 12;
  for (int storedLevel : {232, 300, 1000}) {
    char tmpl[] = "/tmp/quadfit-level-XXXXXX";
    std::filesystem::path dir = mkdtemp(tmpl);
    qf::SettingsStore(dir.string()).SetInt("CurrentLevel", storedLevel);
    std::string script = "wait 0.5\nclick MainMenue\nwait 0.5\n";
    for (int i = 0; i < kSeconds; ++i) script += "wait 1\ndump\n";
    RunResult run = RunGameScript(script, {"--autoplay", "--data-dir", dir.string()});
    std::filesystem::remove_all(dir);
    EXPECT_EQ(run.status, 0) << storedLevel;
    EXPECT_EQ(run.Count("wrong_wall"), 0) << storedLevel;
    int dumps = 0, passesSinceDump = 0, lastNum = 0, lastScore = 0;
    for (auto& r : run.rows) {
      if (r["ev"] == "pass") {
        ++passesSinceDump;
        EXPECT_EQ(r["num"], lastNum + 1) << storedLevel;  // every group, in the course's order
        EXPECT_EQ(r["score"], lastScore + 1) << storedLevel;
        lastNum = r["num"];
        lastScore = r["score"];
      }
      if (r["ev"] != "state") continue;
      ++dumps;
      EXPECT_GT(passesSinceDump, 0) << storedLevel << " dump " << dumps;
      passesSinceDump = 0;
      EXPECT_TRUE(r["avatar"]["flying"]) << storedLevel << " dump " << dumps;
      const double z = r["avatar"]["pos"][2];
      double ahead = 1e30;
      for (auto& g : r["groups"]) {
        if (g["z"].get<double>() > z) ahead = std::min(ahead, g["z"].get<double>() - z);
      }
      EXPECT_LE(ahead, reach) << storedLevel << " dump " << dumps << " at z " << z;
    }
    EXPECT_EQ(dumps, kSeconds) << storedLevel;
  }
}

TEST(ScriptedSteering, SteeringIntoSlotOneHitsGroupOnesWrongWall) {
  RunResult run = RunGameScript("wait 0.5\nclick MainMenue\nframes 2\nclick RightDown\nuntil wrong_wall 5\ndump\n", {});
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.Count("wrong_wall"), 1);
  for (auto& r : run.rows) {
    if (r["ev"] == "wrong_wall") {
      EXPECT_EQ(r["num"], 1);
      EXPECT_EQ(r["slot"], 1);
    }
    if (r["ev"] == "state") {
      EXPECT_FALSE(r["avatar"]["flying"]);
      ASSERT_EQ(r["groups"].size(), 1u);
      for (auto& w : r["groups"][0]["walls"]) EXPECT_FALSE(w["armed"]);
    }
  }
  EXPECT_EQ(run.Count("pass"), 0);
}

// A steered wrong wall stays a wrong wall where one step outruns a trigger, and the avatar
// shatters at that wall, not a step's flight beyond it. At an absurd level the first groups come
// before the steer can: those are passed, and the first one after it without its true wall in
// slot 1 is the one hit; with two steps a frame, a group laid out by a pass in the first is not
// started in the second, and the avatar must not fly past it.
TEST(ScriptedSteering, SteeringIntoSlotOneHitsAWrongWallAtSpeedsThatOutrunATrigger) {
  const CourseNumbers& course = Tuning::Get().course;
  const double window = 0.5 * (course.wallTrigger.z + course.avatarCollider.z);
  struct Case {
    int storedLevel;
    int num;  // the group hit; 0: any after the passes
    const char* frameRate;
  };
  for (Case c : {Case{232, 1, "60"}, Case{300, 1, "60"}, Case{1000000, 0, "60"}, Case{1000000, 0, "30"}}) {
    char tmpl[] = "/tmp/quadfit-level-XXXXXX";
    std::filesystem::path dir = mkdtemp(tmpl);
    qf::SettingsStore(dir.string()).SetInt("CurrentLevel", c.storedLevel);
    RunResult run = RunGameScript("wait 0.5\nclick MainMenue\nframes 2\nclick RightDown\nuntil wrong_wall 5\ndump\n",
                                  {"--data-dir", dir.string(), "--frame-rate", c.frameRate});
    std::filesystem::remove_all(dir);
    EXPECT_EQ(run.status, 0) << c.storedLevel << " at " << c.frameRate;
    ASSERT_EQ(run.Count("wrong_wall"), 1) << c.storedLevel << " at " << c.frameRate;
    int num = 0, passes = 0;
    for (auto& r : run.rows) {
      if (r["ev"] == "pass") {
        EXPECT_EQ(r["num"], ++passes) << c.storedLevel << " at " << c.frameRate;
      }
      if (r["ev"] == "wrong_wall") {
        num = r["num"];
        EXPECT_EQ(r["slot"], 1) << c.storedLevel << " at " << c.frameRate;
        EXPECT_EQ(num, passes + 1) << c.storedLevel << " at " << c.frameRate;  // no group skipped on the way
        if (c.num) {
          EXPECT_EQ(num, c.num) << c.storedLevel << " at " << c.frameRate;
        }
      }
      if (r["ev"] != "state") continue;
      EXPECT_FALSE(r["avatar"]["flying"]) << c.storedLevel << " at " << c.frameRate;
      int hit = 0;
      for (auto& g : r["groups"]) {
        EXPECT_LE(g["num"].get<int>(), num)
            << c.storedLevel << " at " << c.frameRate;  // nothing laid out past the wall hit
        if (g["num"] != num) continue;
        ++hit;
        EXPECT_NE(g["true_slot"], 1) << c.storedLevel << " at " << c.frameRate;
        for (auto& w : g["walls"]) EXPECT_FALSE(w["armed"]) << c.storedLevel << " at " << c.frameRate;
        // Within the reach of the wall's trigger, where a trigger would have stopped it.
        EXPECT_LE(std::abs(r["avatar"]["pos"][2].get<double>() - g["z"].get<double>()), window)
            << c.storedLevel << " at " << c.frameRate;
      }
      EXPECT_EQ(hit, 1) << c.storedLevel << " at " << c.frameRate;
    }
  }
}

// Two quadrant keys a frame or two apart just before group 2 once carried the avatar between the
// walls' triggers: nothing passed, nothing was hit and the run could neither score nor end.
TEST(ScriptedSteering, ASteerSwitchedJustBeforeAGroupStillMeetsOneOfItsWalls) {
  struct Case {
    int frames, gap;
    const char *first, *second;
  };
  for (Case c : {Case{142, 1, "A", "S"}, Case{141, 2, "W", "A"}, Case{142, 2, "W", "A"}, Case{141, 2, "W", "Q"}}) {
    std::string script = "wait 1\nclick MainMenue\nframes " + std::to_string(c.frames) + "\nkey " + c.first +
                         "\nframes " + std::to_string(c.gap) + "\nkey " + c.second + "\nwait 3\n";
    RunResult run = RunGameScript(script, {"--seed", "1"});
    int verdicts = 0;
    for (auto& r : run.rows) verdicts += (r["ev"] == "pass" || r["ev"] == "wrong_wall") && r["num"] == 2;
    EXPECT_EQ(verdicts, 1) << c.frames << " " << c.first << c.second;
  }
}

TEST(ScriptedSteering, KeyboardSteersLikeTheButtons) {
  RunResult run = RunGameScript("wait 0.5\nkey Return\nframes 2\nkey S\nuntil wrong_wall 5\n", {});
  EXPECT_EQ(run.status, 0);
  int clicks = 0;
  for (auto& r : run.rows) {
    if (r["ev"] == "click") ++clicks;
    if (r["ev"] == "wrong_wall") {
      EXPECT_EQ(r["slot"], 1);
    }
  }
  EXPECT_EQ(clicks, 2);  // the start and RightDown
}

}  // namespace

namespace {

const nlohmann::json* First(const RunResult& run, const std::string& ev, size_t from = 0) {
  for (size_t i = from; i < run.rows.size(); ++i) {
    if (run.rows[i]["ev"] == ev) return &run.rows[i];
  }
  return nullptr;
}

// Tap zones switched on in the settings: each quadrant button takes its quarter of the screen,
// drawn as nothing, so a tap far from any button steers into its quarter, on a tall screen and a
// wide one. The choice is stored; switched off, the buttons are plates in their places again.
TEST(ScriptedSteering, TapZonesSteerFromAnywhereInTheirQuarter) {
  for (qf::Vec2Int size : {qf::Vec2Int{540, 960}, qf::Vec2Int{1280, 720}}) {
    const std::string arg = std::to_string(size.x) + "x" + std::to_string(size.y);
    SCOPED_TRACE(arg);
    const std::string toRun = "click MainMenue\nwait 0.5\nclick MainMenue\nframes 2\n";
    RunResult on = RunGameScript("wait 0.5\nclick SettingsMenue\nwait 0.5\nclick TapZonesButton\n" + toRun + "tap " +
                                     std::to_string(size.x * 9 / 10) + " " + std::to_string(size.y * 9 / 10) +
                                     "\nuntil wrong_wall 5\ndump\n",
                                 {"--size", arg});
    EXPECT_EQ(on.status, 0);
    const nlohmann::json* wrong = First(on, "wrong_wall");
    ASSERT_NE(wrong, nullptr);
    EXPECT_EQ((*wrong)["slot"], 1);
    int stored = -1;
    for (const nlohmann::json& r : on.rows) {
      if (r["ev"] == "pref" && r["key"] == "TapZones") stored = r["value"];
    }
    EXPECT_EQ(stored, 1);
    const nlohmann::json* state = First(on, "state");
    ASSERT_NE(state, nullptr);
    const float w = static_cast<float>(size.x), h = static_cast<float>(size.y);
    EXPECT_EQ((*state)["rects"]["RightDown"], nlohmann::json::array({w / 2, h / 2, w / 2, h / 2, 0.0}));
    EXPECT_EQ((*state)["rects"]["LeftUp"], nlohmann::json::array({0.0, 0.0, w / 2, h / 2, 0.0}));

    RunResult off = RunGameScript(
        "setting TapZones 1\nwait 0.5\nclick SettingsMenue\nwait 0.5\nclick TapZonesButton\n" + toRun + "dump\n",
        {"--size", arg});
    EXPECT_EQ(off.status, 0);
    state = First(off, "state");
    ASSERT_NE(state, nullptr);
    const nlohmann::json& plate = (*state)["rects"]["LeftUp"];
    EXPECT_LT(plate[2].get<float>(), w / 4);
    EXPECT_GT(plate[4].get<float>(), 0);
  }
}

// The MOTION toggle: switched off it stores the reduce-motion setting the effects read, and back
// on it clears it; a store that has it set shows the toggle off.
TEST(Settings, TheMotionToggleStoresReduceMotion) {
  auto stored = [](const RunResult& run) {
    std::vector<int> values;
    for (auto& r : run.rows) {
      if (r["ev"] == "pref" && r["key"] == "ReduceMotion") values.push_back(r["value"]);
    }
    return values;
  };
  RunResult run = RunGameScript(
      "wait 0.5\nclick SettingsMenue\nwait 0.5\nclick MotionButton\nwait 0.3\n"
      "click MotionButton\nwait 0.3\n",
      {});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(stored(run), (std::vector<int>{1, 0}));
  RunResult reduced = RunGameScript(
      "setting ReduceMotion 1\nwait 0.5\nclick SettingsMenue\nwait 0.5\n"
      "click MotionButton\nwait 0.3\n",
      {});
  EXPECT_EQ(stored(reduced), (std::vector<int>{0}));
}

// The revive screen pops in over half a second before its buttons can be pressed.
constexpr const char* kToFirstLoss = "wait 0.5\nclick MainMenue\nframes 2\nclick RightDown\nuntil revive_offer 5\nwait 0.6\n";

TEST(LossAndRevive, SkippingTheReviveStoresTheScoresAndReloadsAtOnce) {
  RunResult run = RunGameScript(std::string(kToFirstLoss) + "click Skip\nuntil scene 2\ndump\n", {});
  EXPECT_EQ(run.status, 0);
  const nlohmann::json* end = First(run, "run_end");
  ASSERT_NE(end, nullptr);
  EXPECT_EQ((*end)["score"], 0);
  EXPECT_EQ(run.Count("scene"), 2);
  // The reload comes in the frame of the skip; nothing goes to the leaderboard.
  int skipFrame = -1, reloadFrame = -1;
  for (auto& r : run.rows) {
    if (r["ev"] == "click" && r["name"] == "Skip") skipFrame = r["frame"];
    if (r["ev"] == "scene" && skipFrame >= 0) reloadFrame = r["frame"];
  }
  EXPECT_EQ(reloadFrame, skipFrame);
  EXPECT_EQ(run.Count("http"), 0);
  bool scoreStored = false, bestStored = false;
  for (auto& r : run.rows) {
    if (r["ev"] == "pref" && r["key"] == "Score") scoreStored = true;
    if (r["ev"] == "pref" && r["key"] == "BestScore") bestStored = true;
  }
  EXPECT_TRUE(scoreStored && bestStored);
}

TEST(LossAndRevive, TheCountdownRunningOutEndsTheRunFiveSecondsAfterTheOffer) {
  RunResult run = RunGameScript(std::string(kToFirstLoss) + "until scene 7\n", {});
  EXPECT_EQ(run.status, 0);
  const nlohmann::json* offer = First(run, "revive_offer");
  const nlohmann::json* end = First(run, "run_end");
  ASSERT_TRUE(offer && end);
  EXPECT_NEAR((*end)["t"].get<double>() - (*offer)["t"].get<double>(), 5.0, 0.021);
  EXPECT_EQ(run.Count("scene"), 2);
}

// What one event sets off, in the trace of its frame: the events of a pass, a wrong wall and a
// final loss reach their parts in the order the scene wires them, whatever else the frame holds.
std::vector<std::string> FrameOf(const RunResult& run, const std::string& ev) {
  std::vector<std::string> names;
  long long frame = -1;
  for (auto& r : run.rows) {
    if (frame < 0 && r["ev"] == ev) frame = r["frame"];
  }
  for (auto& r : run.rows) {
    if (r["frame"] != frame || r["ev"] == "log" || r["ev"] == "steer" || r["ev"] == "group") continue;
    std::string name = r["ev"];
    if (r.contains("key")) name += " " + r["key"].get<std::string>();
    if (r.contains("clip")) name += " " + r["clip"].get<std::string>();
    names.push_back(name);
  }
  return names;
}

TEST(RunEventOrder, TheRunsEventsReachTheirPartsInTheWiringsOrder) {
  RunResult level = RunGameScript("wait 0.5\nclick MainMenue\nuntil level_up 30\n", {"--autoplay"});
  // The completing pass: the point, the level (stored, its fanfare and tune, its trace), the
  // course held, the pass's line and last the coin.
  EXPECT_EQ(FrameOf(level, "level_up"),
            (std::vector<std::string>{"pref CurrentLevel", "sound levelFinished", "level_up", "pass", "sound coin"}));
  RunResult loss = RunGameScript(
      std::string(kToFirstLoss) + "click WatchAd\nuntil revive 3\nwait 0.6\nclick RightDown\nuntil run_end 10\n", {});
  // The first wrong wall: the avatar's verdict, the game-over sound, then the offer.
  EXPECT_EQ(FrameOf(loss, "wrong_wall"), (std::vector<std::string>{"wrong_wall", "sound gameOver", "revive_offer"}));
  // The final one: the scores stored, the run's end, then the upload queued in the outbox.
  EXPECT_EQ(FrameOf(loss, "run_end"), (std::vector<std::string>{"wrong_wall", "sound gameOver", "pref Score",
                                                                "pref BestScore", "run_end", "pref PendingUpload"}));
}

TEST(LossAndRevive, AWatchedAdvertRevivesAndTheNextWrongWallIsFinal) {
  RunResult run = RunGameScript(std::string(kToFirstLoss) +
                                    "dump\nclick WatchAd\nuntil revive 3\nframes 3\ndump\nwait 0.6\nclick RightDown\n"
                                    "until run_end 10\nuntil scene 3\n",
                                {});
  EXPECT_EQ(run.status, 0);
  std::vector<const nlohmann::json*> states;
  for (auto& r : run.rows) {
    if (r["ev"] == "state") states.push_back(&r);
  }
  ASSERT_EQ(states.size(), 2u);
  const nlohmann::json& before = *states[0];
  const nlohmann::json& after = *states[1];
  EXPECT_EQ(run.Count("ad_result"), 1);
  // Reassembling where it stopped and flying on from there (a few frames at 25 units a second),
  // the score kept.
  EXPECT_TRUE(after["avatar"]["flying"]);
  EXPECT_NEAR(after["avatar"]["pos"][2].get<double>(), before["avatar"]["pos"][2].get<double>(), 2.5);
  EXPECT_EQ(after["score"], before["score"]);
  EXPECT_TRUE(after["revived"]);
  // A fresh group 30 units beyond the hit one.
  ASSERT_EQ(after["groups"].size(), 2u);
  EXPECT_EQ(after["groups"][1]["z"].get<double>() - after["groups"][0]["z"].get<double>(), 30);
  // The final loss: no second offer, and the reload 2 s after the end of the run.
  EXPECT_EQ(run.Count("revive_offer"), 1);
  const nlohmann::json* end = First(run, "run_end");
  ASSERT_NE(end, nullptr);
  const nlohmann::json* reload = nullptr;
  for (auto& r : run.rows) {
    if (r["ev"] == "scene" && r["t"].get<double>() > (*end)["t"].get<double>()) reload = &r;
  }
  ASSERT_NE(reload, nullptr);
  EXPECT_NEAR((*reload)["t"].get<double>() - (*end)["t"].get<double>(), 2.0, 0.02);
}

}  // namespace

namespace {

TEST(LossAndRevive, AScriptedSkippedAdvertLetsTheCountdownRunOn) {
  RunResult run = RunGameScript(std::string(kToFirstLoss) + "ads next skipped\nclick WatchAd\nuntil run_end 8\n", {});
  EXPECT_EQ(run.status, 0);
  const nlohmann::json* result = First(run, "ad_result");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ((*result)["result"], "skipped");
  EXPECT_EQ(run.Count("revive"), 0);
  EXPECT_EQ(run.Count("run_end"), 1);
}

TEST(LossAndRevive, WithNoAdvertEverReadyTheReviveScreenStillSkips) {
  RunResult run = RunGameScript(std::string(kToFirstLoss) + "click WatchAd\nwait 1\nclick Skip\nuntil scene 2\n",
                                {"--ads", "never"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.Count("ad_result"), 0);
  EXPECT_EQ(run.Count("run_end"), 1);
}

}  // namespace

namespace {

TEST(MenuToRun, ClickingThroughEveryTabAndBackThenTheMainTabStartsARun) {
  RunResult run = RunGameScript(
      "wait 1\nclick PlayerSelectorMenue\nwait 1.5\ndump\nclick SettingsMenue\nwait 1\nclick MainMenue\nwait 1\n"
      "dump\nclick MainMenue\nuntil run_start 2\nwait 1\ndump\n",
      {});
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> clicks;
  std::vector<const nlohmann::json*> states;
  for (auto& r : run.rows) {
    if (r["ev"] == "click") clicks.push_back(r["name"]);
    if (r["ev"] == "state") states.push_back(&r);
  }
  EXPECT_EQ(clicks, (std::vector<std::string>{"PlayerSelectorMenue", "SettingsMenue", "MainMenue", "MainMenue"}));
  ASSERT_EQ(states.size(), 3u);
  // On the selector the avatar is lifted away and the wheel's condition shows; back on the main
  // screen the avatar is back down.
  EXPECT_GT((*states[0])["avatar"]["pos"][1].get<double>(), 15);
  EXPECT_TRUE((*states[0])["ui"].contains("ItemDescriptionText"));
  EXPECT_LT((*states[1])["avatar"]["pos"][1].get<double>(), 2);
  EXPECT_TRUE((*states[1])["ui"].contains("ScoreText"));
  EXPECT_EQ(run.Count("run_start"), 1);
  EXPECT_TRUE((*states[2])["avatar"]["flying"]);
}

}  // namespace

namespace {

int CountWhere(const RunResult& run, const std::string& ev, const std::string& key, const nlohmann::json& value) {
  int n = 0;
  for (auto& r : run.rows) n += r["ev"] == ev && r.contains(key) && r[key] == value;
  return n;
}

// Return and Space start a run only where a click on PLAY could; in a name field Return saves the
// name and nothing else, and the field takes every key typed into it.
TEST(MenuToRun, StartKeysWorkOnlyWhereAClickOnPlayCould) {
  const std::string lose = kToFirstLoss;
  struct Case {
    const char* where;
    std::string script;
    std::vector<std::string> extra;
    int runStarts;
    std::string storedName;  // the name the case must have saved, if any
  };
  const Case cases[] = {
      {"main screen, Return", "wait 1\nkey Return\nwait 0.5\n", {}, 1, ""},
      {"main screen, Space", "wait 1\nkey Space\nwait 0.5\n", {}, 1, ""},
      {"during a run", "wait 1\nkey Return\nwait 1\nkey Return\nframes 1\nkey Space\nwait 3\n", {"--autoplay"}, 1, ""},
      {"revive screen", lose + "key Return\nframes 1\nkey Space\nwait 0.5\nclick Skip\nuntil scene 2\n", {}, 1, ""},
      {"leaderboard", "wait 1\nclick LeaderboardButton\nwait 1\nkey Return\nframes 1\nkey Space\nwait 1\n", {}, 0, ""},
      {"settings screen", "wait 1\nclick SettingsMenue\nwait 1\nkey Return\nframes 1\nkey Space\nwait 1\n", {}, 0, ""},
      {"settings name field",
       "wait 1\nclick SettingsMenue\nwait 1\nclick SettingsName\ntype Ann Q\nkey Space\nkey Q\nkey Return\nwait 1\n",
       {},
       0,
       "Ann Q"},
      {"registration pop-up",
       lose + "click Skip\nuntil scene 2\nwait 1\nkey Return\nwait 0.5\nclick RegisterName\ntype Rae\nkey Return\nwait "
              "1\n",
       {"--network", "on", "--leaderboard-url", "http://127.0.0.1:9"},
       1,
       "Rae"},
      // The ring brought onto the field by keys edits it at once, and the pop-up opens with the caret
      // in its field: no click is needed to type.
      {"settings name field reached by keys",
       "wait 1\nclick SettingsMenue\nwait 1\nkey Up\nframes 2\nkey Up\nframes 2\nkey Up\nframes 2\ntype Zed\nkey "
       "Space\n"
       "key Q\nkey Return\nwait 1\n",
       {},
       0,
       "Zed"},
      {"registration pop-up as it opens",
       lose + "click Skip\nuntil scene 2\nwait 1\ntype Rae\nkey Space\nkey Q\nkey Return\nwait 1\n",
       {"--network", "on", "--leaderboard-url", "http://127.0.0.1:9"},
       1,
       "Rae"},
  };
  for (const Case& c : cases) {
    RunResult run = RunGameScript(c.script, c.extra);
    EXPECT_EQ(run.status, 0) << c.where;
    EXPECT_EQ(run.Count("run_start"), c.runStarts) << c.where;
    EXPECT_EQ(run.Count("revive"), 0) << c.where;
    EXPECT_EQ(run.Count("steer") > 0, c.runStarts > 0) << c.where;
    EXPECT_EQ(run.Count("click_missed"), 0) << c.where;
    if (!c.storedName.empty()) {
      EXPECT_EQ(CountWhere(run, "pref", "value", c.storedName), 1) << c.where;
    }
    if (std::string(c.where) == "during a run") {
      EXPECT_GE(run.Count("pass"), 3) << c.where;  // flies on
    }
    if (std::string(c.where) == "revive screen") {
      EXPECT_EQ(run.Count("scene"), 2) << c.where;  // still up, for the skip
    }
  }
}

// A scripted click that hits nothing says so, and why; with --strict the first one ends the run.
TEST(ScriptedClicks, AClickThatHitsNothingIsReportedAndStrictRunsStopAtIt) {
  struct Case {
    std::string script;
    std::string reason;
  };
  const Case cases[] = {
      {"wait 1\nclick MainMenu\n", "not found"},                  // a typo
      {"wait 1\nclick RegisterConfirm\n", "scaled to nothing"},   // a pop-up that is not shown
      {"click MainMenue\n", "off screen"},                         // the tab bar has not slid in yet
      {"wait 1\nclick LeaderboardButton\nwait 1\nclick MainMenue\n", "covered by DimBackground"},  // behind the board
  };
  for (const Case& c : cases) {
    RunResult run = RunGameScript(c.script + "wait 0.5\ndump\n", {});
    EXPECT_EQ(run.status, 0) << c.script;
    ASSERT_EQ(run.Count("click_missed"), 1) << c.script;
    const nlohmann::json* miss = First(run, "click_missed");
    EXPECT_EQ((*miss)["reason"], c.reason) << c.script;
    EXPECT_EQ(run.Count("state"), 1) << c.script;  // the run went on

    RunResult strict = RunGameScript(c.script + "wait 0.5\ndump\n", {"--strict"});
    EXPECT_EQ(strict.status, 4) << c.script;
    EXPECT_EQ(strict.Count("state"), 0) << c.script;  // it ended at the miss
  }
  // A click that lands is not reported, strict or not.
  RunResult good = RunGameScript("wait 1\nclick MainMenue\nwait 0.5\n", {"--strict"});
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.Count("click_missed"), 0);
  EXPECT_EQ(good.Count("run_start"), 1);
}

TEST(StateDump, TheStateTellsWhetherTheScreensAreReady) {
  RunResult run = RunGameScript("dump\nwait 1.5\ndump\nclick MainMenue\nframes 3\ndump\n", {});
  std::vector<bool> ready;
  for (auto& r : run.rows) {
    if (r["ev"] == "state") ready.push_back(r["screens_ready"]);
  }
  EXPECT_EQ(ready, (std::vector<bool>{false, true, false}));  // sliding in, in, a run took them away
}

// The menu tells the player when nothing they do will be kept (no folder could be had for the
// store), and says nothing while it is.
TEST(StateDump, TheMenuSaysSoWhenProgressIsNotKept) {
  struct Case {
    std::vector<std::string> extra;
    const char* notice;  // nullptr: no line
  } cases[] = {{{}, nullptr},
               {{"--data-dir", "/dev/null/quadfit"}, "Progress is not saved here: it lasts until the game closes"}};
  for (const Case& c : cases) {
    RunResult run = RunGameScript("wait 1.5\ndump\n", c.extra);
    const nlohmann::json* state = nullptr;
    for (auto& r : run.rows) {
      if (r["ev"] == "state") state = &r;
    }
    ASSERT_TRUE(state) << c.extra.size();
    const nlohmann::json& ui = (*state)["ui"];
    if (c.notice) EXPECT_EQ(ui.value("StoreNotice", ""), c.notice);
    else EXPECT_FALSE(ui.contains("StoreNotice")) << ui.dump();
  }
}

// With no script to press PLAY, the bot starts its run itself and plays on.
TEST(AutoplayRun, AutoplayWithoutAScriptStartsTheRunAndPlays) {
  RunResult run = RunGameScript("", {"--autoplay", "--max-seconds", "20"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.Count("run_start"), 1);
  EXPECT_GE(run.Count("pass"), 10);
  EXPECT_EQ(run.Count("wrong_wall"), 0);
}

// Screens turned round and stretched at random frames of a bot's run, across level banners
// (whose group is laid out after the banner, perhaps by another screen than the group before):
// the avatar still meets every group and takes its true wall. A run flying on for 10 s of game
// time without passing or hitting a wall is locked.
TEST(AutoplayRun, ResizesAtRandomFramesNeverLockTheRun) {
  const char* sizes[] = {"1280x720", "400x900", "1000x300", "540x960", "1920x1080", "300x1000"};
  for (uint32_t seed : {1u, 2u, 3u, 21u}) {
    std::mt19937 random(seed);
    std::string script = "wait 0.5\nclick MainMenue\n";
    for (int i = 0; i < 8; ++i) {
      script += "frames " + std::to_string(60 + random() % 600) + "\n";
      script += std::string("size ") + sizes[random() % std::size(sizes)] + "\n";
    }
    script += "wait 12\ndump\n";
    RunResult run = RunGameScript(script, {"--autoplay", "--seed", std::to_string(seed)});
    EXPECT_EQ(run.status, 0) << seed;
    EXPECT_EQ(run.Count("wrong_wall"), 0) << seed;
    EXPECT_EQ(run.Count("run_end"), 0) << seed;
    ASSERT_EQ(run.Count("run_start"), 1) << seed;
    double last = -1, longest = 0;
    for (auto& r : run.rows) {
      const double t = r["t"];
      if (r["ev"] == "run_start" || r["ev"] == "pass" || r["ev"] == "wrong_wall" || r["ev"] == "state") {
        if (last >= 0) longest = std::max(longest, t - last);
        last = t;
      }
    }
    EXPECT_LT(longest, 10) << seed << ": no wall passed or hit for " << longest << " s\n" << script;
    EXPECT_GE(run.Count("pass"), 10) << seed;
  }
}

}  // namespace

namespace {

// The state dump's screen rectangles, as the main camera sees them: each wall's opening lies in
// its own quadrant of the screen (slot 0 left down, 1 right down, 2 left up, 3 right up), and the
// avatar waits at the centre before the run.
TEST(StateDump, StateGivesTheWallOpeningsAndTheAvatarOnScreen) {
  RunResult run = RunGameScript("wait 0.5\ndump\nclick MainMenue\nuntil group 2\nframes 2\ndump\n",
                                {"--size", "800x800"});
  ASSERT_EQ(run.status, 0);
  std::vector<const nlohmann::json*> states;
  for (auto& r : run.rows) {
    if (r["ev"] == "state") states.push_back(&r);
  }
  ASSERT_EQ(states.size(), 2u);
  const nlohmann::json& avatar = (*states[0])["avatar"]["screen"];
  ASSERT_EQ(avatar.size(), 4u);
  EXPECT_NEAR(avatar[0].get<double>() + avatar[2].get<double>() / 2, 400, 2);
  EXPECT_NEAR(avatar[1].get<double>() + avatar[3].get<double>() / 2, 400, 40);
  EXPECT_GT(avatar[2].get<double>(), 20);

  const nlohmann::json& groups = (*states[1])["groups"];
  ASSERT_FALSE(groups.empty());
  for (const auto& wall : groups.back()["walls"]) {
    int slot = wall["slot"];
    const nlohmann::json& o = wall["opening"];
    ASSERT_EQ(o.size(), 4u) << slot;
    double cx = o[0].get<double>() + o[2].get<double>() / 2, cy = o[1].get<double>() + o[3].get<double>() / 2;
    EXPECT_EQ(cx > 400, slot % 2 == 1) << slot;
    EXPECT_EQ(cy < 400, slot >= 2) << slot;  // screen y points down
    EXPECT_GT(o[2].get<double>(), 5) << slot;
  }
}

// The avatar flies the stored level's speed from the level table's data: 25 + 0.25 a level.
TEST(AutoplayRun, TheAvatarFliesTheStoredLevelsSpeed) {
  for (int level : {0, 8}) {
    char tmpl[] = "/tmp/quadfit-speed-XXXXXX";
    std::filesystem::path dir = mkdtemp(tmpl);
    qf::SettingsStore(dir.string()).SetInt("CurrentLevel", level);
    RunResult run = RunGameScript("wait 0.5\nclick MainMenue\nuntil run_start 2\ndump\nwait 1\ndump\n",
                                  {"--data-dir", dir.string()});
    std::filesystem::remove_all(dir);
    std::vector<double> z;
    for (auto& r : run.rows) {
      if (r["ev"] == "state") z.push_back(r["avatar"]["pos"][2].get<double>());
    }
    ASSERT_EQ(z.size(), 2u);
    EXPECT_NEAR(z[1] - z[0], 25 + 0.25 * level, 0.6) << level;  // one second, give or take a fixed step
  }
}

}  // namespace
