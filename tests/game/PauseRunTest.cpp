// Pausing a run in the real game scene, headless: the run stands still for any length of pause and
// goes on exactly as if it never paused, after a visible count; outside a run nothing pauses.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <string>
#include <vector>

#include "platform/store/SettingsStore.h"
#include "tests/game/GameRun.h"

namespace {

using game_run::RunGameScript;
using game_run::RunResult;
using nlohmann::json;

std::vector<const json*> All(const RunResult& run, const std::string& ev) {
  std::vector<const json*> found;
  for (auto& r : run.rows) {
    if (r["ev"] == ev) found.push_back(&r);
  }
  return found;
}

// The course's verdicts with their game times: what a pause must not move.
std::vector<json> Verdicts(const RunResult& run, double until) {
  std::vector<json> v;
  for (auto& r : run.rows) {
    if (r["t"].get<double>() > until) break;
    if (r["ev"] == "pass" || r["ev"] == "group" || r["ev"] == "level_up" || r["ev"] == "wrong_wall") {
      json copy = r;
      copy.erase("frame");
      v.push_back(copy);
    }
  }
  return v;
}

// The bot flies the run; 2.25 s in, it is paused in each way a player can, held for a short or a
// long time, and resumed. Steering keys pressed while paused do nothing. The paused run stands
// still, counts 3, 2, 1 back in, and then meets every wall at the game time an unpaused run does.
TEST(PauseRun, APausedRunStandsStillAndGoesOnAsIfNeverPaused) {
  const std::string start = "wait 0.5\nclick MainMenue\nwait 2.25\n";
  RunResult reference = RunGameScript(start + "wait 6\n", {"--autoplay"});
  ASSERT_EQ(reference.Count("wrong_wall"), 0);
  ASSERT_GE(reference.Count("pass"), 4);

  struct Case {
    const char *pause, *reason;
    double seconds;
    const char *resume, *resumeReason;
  };
  for (Case c :
       {Case{"key Escape", "key", 0.2, "key Escape", "key"}, Case{"key P", "key", 200, "click Resume", "button"},
        Case{"focus lost", "focus", 30, "focus gained\nkey Pause", "key"},
        Case{"minimise", "minimised", 30, "restore\nframes 2\nclick Resume", "button"},
        Case{"pad Start", "key", 1, "pad Start", "key"}}) {
    const std::string script = start + c.pause + "\nframes 3\ndump\nkey S\nkey Return\nwait " +
                               std::to_string(c.seconds) + "\ndump\n" + c.resume +
                               "\nwait 0.5\ndump\nwait 1\ndump\nwait 1\ndump\nwait 6\n";
    RunResult run = RunGameScript(script, {"--autoplay"});
    EXPECT_EQ(run.status, 0) << c.pause;
    auto pauses = All(run, "pause"), resumes = All(run, "resume"), states = All(run, "state");
    ASSERT_EQ(pauses.size(), 1u) << c.pause;
    ASSERT_EQ(resumes.size(), 1u) << c.pause;
    ASSERT_EQ(states.size(), 5u) << c.pause;
    EXPECT_EQ((*pauses[0])["reason"], c.reason) << c.pause;
    EXPECT_EQ((*resumes[0])["reason"], c.resumeReason) << c.pause;
    // From the pause to the end of the count: the same avatar, course and score, and no steering.
    const json& paused = *states[0];
    EXPECT_EQ(paused["ui"]["PauseScoreText"], std::to_string(paused["score"].get<int>())) << c.pause;
    for (int i = 1; i < 5; ++i) {
      EXPECT_EQ((*states[i])["avatar"], paused["avatar"]) << c.pause << " state " << i;
      EXPECT_EQ((*states[i])["groups"], paused["groups"]) << c.pause << " state " << i;
    }
    EXPECT_TRUE(states[1]->at("ui").contains("PauseScoreText")) << c.pause;
    const char* counts[] = {"3", "2", "1"};
    for (int i = 0; i < 3; ++i) {
      const json& ui = (*states[2 + i])["ui"];
      EXPECT_EQ(ui.value("ResumeCountText", ""), counts[i]) << c.pause;
      EXPECT_FALSE(ui.contains("PauseScoreText")) << c.pause;
    }
    for (auto& r : run.rows) {
      long long f = r["frame"];
      if (f > (*pauses[0])["frame"] && f < (*resumes[0])["frame"]) {
        EXPECT_NE(r["ev"], "steer") << c.pause;
        // Nor did Return start anything.
        if (r["ev"] == "click") {
          EXPECT_EQ(r["name"], "Resume") << c.pause;
        }
      }
    }
    // The count takes its seconds in frames while the game time stands.
    EXPECT_EQ((*resumes[0])["t"], (*pauses[0])["t"]) << c.pause;
    const double until = reference.rows.back()["t"].get<double>() - 0.5;
    EXPECT_EQ(Verdicts(run, until), Verdicts(reference, until)) << c.pause;
  }
}

// The revive offer is no run in progress: the pause keys leave it alone and its countdown runs
// on; losing the window holds its seconds (its buttons lie under the pause screen), and resuming
// goes on at once, with no count drawn over the ring. Either way the run ends 5 s of play after
// the offer.
TEST(PauseRun, TheReviveOfferIgnoresThePauseKeysAndWaitsOutALostWindow) {
  const std::string toOffer = "wait 0.5\nclick MainMenue\nframes 2\nclick RightDown\nuntil revive_offer 5\nwait 2\n";
  RunResult keys = RunGameScript(toOffer + "key Escape\nkey P\nframes 2\ndump\nuntil run_end 10\n", {});
  EXPECT_EQ(keys.status, 0);
  EXPECT_TRUE(All(keys, "pause").empty());
  auto keyStates = All(keys, "state");
  ASSERT_EQ(keyStates.size(), 1u);
  EXPECT_EQ((*keyStates[0])["ui"]["ReviveSecondsText"], "3");
  EXPECT_FALSE((*keyStates[0])["ui"].contains("PauseScoreText"));

  RunResult run = RunGameScript(
      toOffer + "focus lost\nframes 2\ndump\nwait 20\nclick Skip\nwait 1\ndump\nfocus gained\nkey Escape\nframes 1\n"
                "dump\nuntil run_end 10\n",
      {});
  EXPECT_EQ(run.status, 0);
  auto pause = All(run, "pause"), resume = All(run, "resume"), missed = All(run, "click_missed");
  auto states = All(run, "state");
  ASSERT_TRUE(pause.size() == 1 && resume.size() == 1 && states.size() == 3);
  EXPECT_EQ((*pause[0])["reason"], "focus");
  EXPECT_EQ((*states[0])["ui"]["ReviveSecondsText"], "3");
  EXPECT_EQ((*states[1])["ui"]["ReviveSecondsText"], "3");
  ASSERT_EQ(missed.size(), 1u);
  EXPECT_EQ((*missed[0])["name"], "Skip");
  EXPECT_FALSE((*states[2])["ui"].contains("ResumeCountText"));  // no 3-2-1 over the ring
  for (const RunResult* r : {&keys, &run}) {
    auto offer = All(*r, "revive_offer"), end = All(*r, "run_end");
    ASSERT_TRUE(offer.size() == 1 && end.size() == 1);
    EXPECT_NEAR((*end[0])["t"].get<double>() - (*offer[0])["t"].get<double>(), 5.0, 0.021);
  }
  EXPECT_GT((*All(run, "run_end")[0])["frame"], (*resume[0])["frame"]);
}

// The menus keep their own time: a focus loss, a minimised window or Escape there pauses nothing,
// and the run then started pauses on the next focus loss.
TEST(PauseRun, OnlyARunPauses) {
  RunResult run = RunGameScript(
      "wait 0.5\nfocus lost\nminimise\nwait 1\nkey Escape\nkey P\nrestore\nfocus gained\nframes 2\nclick MainMenue\n"
      "wait 1\nfocus lost\nframes 2\ndump\n",
      {});
  EXPECT_EQ(run.status, 0);
  auto pauses = All(run, "pause"), starts = All(run, "run_start");
  ASSERT_EQ(starts.size(), 1u);
  ASSERT_EQ(pauses.size(), 1u);
  EXPECT_EQ((*pauses[0])["reason"], "focus");
  EXPECT_GT((*pauses[0])["frame"], (*starts[0])["frame"]);
  // The menu's time ran through its focus loss: the run began 1.5 s in.
  EXPECT_NEAR((*starts[0])["t"].get<double>(), 1.55, 0.02);
}

// With music on, a minimised menu and a paused run hold the tune; it goes on (a start of the
// music source) as the window comes back and as the count ends, and not before.
TEST(PauseRun, MusicWaitsOutAMinimisedWindowAndAPause) {
  char tmpl[] = "/tmp/quadfit-music-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  qf::SettingsStore(dir.string()).SetInt("musicAllowed", 1);
  RunResult run = RunGameScript(
      "wait 0.5\nminimise\nwait 2\nrestore\nwait 0.5\nclick MainMenue\nwait 2\nkey Escape\nwait 2\nkey Escape\n"
      "until resume 5\nframes 2\n",
      {"--data-dir", dir.string()});
  std::filesystem::remove_all(dir);
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> seen;
  for (auto& r : run.rows) {
    const std::string ev = r["ev"];
    if (ev == "sound" && r["source"] == "music") seen.push_back("music");
    if (ev == "pause" || ev == "resume" || ev == "run_start") seen.push_back(ev);
  }
  // The menu's tune at start-up and after the restore; the run's fade; then the pause.
  const std::vector<std::string> expected = {"music", "music", "run_start", "music", "pause", "resume", "music"};
  EXPECT_EQ(seen, expected);
  // Each goes on in the frame its hold ends: the restore's and the end of the count.
  std::vector<long long> musicFrames;
  for (auto& r : run.rows) {
    if (r["ev"] == "sound" && r["source"] == "music") musicFrames.push_back(r["frame"]);
  }
  ASSERT_EQ(musicFrames.size(), 4u);
  EXPECT_EQ(musicFrames[3], (*All(run, "resume")[0])["frame"]);
  EXPECT_EQ(musicFrames[1], (0.5 + 2) * 60 + 1);  // the restore comes before the frame after 2.5 s
}

}  // namespace
