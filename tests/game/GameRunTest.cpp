// The real game scene, headless, as a script drives it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "content/Scenes.h"
#include "gameplay/StateDump.h"
#include "platform/app/App.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/Trace.h"
#include "platform/input/Input.h"

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;
  std::vector<nlohmann::json> rows;
  int Count(const std::string& ev) const {
    int n = 0;
    for (auto& r : rows) n += r["ev"] == ev;
    return n;
  }
};

RunResult RunGameScript(const std::string& script, std::vector<std::string> extra) {
  qf::ProcessState::Reset();
  qf::Input::Reset();
  qf::Log::SetEcho(false);
  char tmpl[] = "/tmp/quadfit-game-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  std::ofstream(dir / "script.txt") << script;
  std::vector<std::string> args = {"quadfit", "--headless", "--scene", "Game", "--seed", "9", "--data-dir",
                                   (dir / "data").string(), "--script", (dir / "script.txt").string(),
                                   "--trace", (dir / "trace.jsonl").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  qf::GameSetup setup;
  setup.registerScenes = RegisterScenes;
  int provider = 0;
  setup.start = [&provider](qf::Engine&, const qf::Options&) { provider = qf::Trace::AddStateProvider(StateDump::Fill); };
  RunResult run;
  run.status = qf::RunGame(static_cast<int>(argv.size()), argv.data(), setup);
  qf::Trace::RemoveStateProvider(provider);
  std::ifstream in(dir / "trace.jsonl");
  for (std::string line; std::getline(in, line);) run.rows.push_back(nlohmann::json::parse(line));
  fs::remove_all(dir);
  qf::Log::SetEcho(true);
  return run;
}

TEST(GameRun, AutoplayFliesThroughTwoHundredGroupsWithoutAWrongWall) {
  RunResult run = RunGameScript("wait 0.5\nclick MainMenue\nuntil wrong_wall 250\n", {"--autoplay"});
  // The `until` gives up: no wrong wall in 250 s, which is more than 200 groups at 1.2 s each.
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.Count("wrong_wall"), 0);
  EXPECT_GE(run.Count("pass"), 200);
  int last = 0;
  for (auto& r : run.rows) {
    if (r["ev"] != "pass") continue;
    EXPECT_EQ(r["score"], last + 1);
    last = r["score"];
  }
  EXPECT_EQ(run.Count("run_start"), 1);
}

TEST(GameRun, SteeringIntoSlotOneHitsGroupOnesWrongWall) {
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

TEST(GameRun, KeyboardSteersLikeTheButtons) {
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
