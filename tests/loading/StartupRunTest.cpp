// The real game from its first scene, headless: the logo, the loading screen, then the game.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/Scenes.h"
#include "platform/app/App.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/input/Input.h"

using namespace game;  // the game's classes, under test

namespace {

namespace fs = std::filesystem;

// Plays the game in this process with a fixed seed and returns its trace, one parsed JSON object
// per line in file order; the fresh temporary folder keeps saved data from other runs out.
std::vector<nlohmann::json> RunFromStart(double seconds) {
  qf::ProcessState::Reset();
  qf::Input::Reset();
  qf::Log::SetEcho(false);
  char tmpl[] = "/tmp/quadfit-start-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  std::vector<std::string> args = {"quadfit",    "--headless", "--seed", "5", "--data-dir", (dir / "data").string(),
                                   "--trace",    (dir / "trace.jsonl").string(),
                                   "--max-seconds", std::to_string(seconds)};
  // These pointers refer into the strings of `args`, so `args` must stay unchanged until RunGame
  // returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  qf::GameSetup setup;
  setup.registerScenes = RegisterScenes;
  EXPECT_EQ(qf::RunGame(static_cast<int>(argv.size()), argv.data(), setup), 0);
  std::vector<nlohmann::json> rows;
  std::ifstream in(dir / "trace.jsonl");
  for (std::string line; std::getline(in, line);) rows.push_back(nlohmann::json::parse(line));
  fs::remove_all(dir);
  qf::Log::SetEcho(true);
  return rows;
}

TEST(StartupRun, LogoThenLoadingThenGameInAboutFiveSeconds) {
  // Six seconds leave room for the latest passing start: 2.1 for the logo plus 3.05 for loading is
  // 5.15.
  std::vector<nlohmann::json> rows = RunFromStart(6);
  std::vector<std::string> scenes;
  std::vector<double> times;
  // Rows come in order, so the size of `scenes` tells how far the start has got; errors logged
  // after the third scene row are not counted.
  for (auto& r : rows) {
    if (r["ev"] == "scene") {
      scenes.push_back(r["name"]);
      times.push_back(r["t"]);
    }
    // Nothing on the way in is an error.
    if (r["ev"] == "log" && r["level"] == "error" && scenes.size() < 3) ADD_FAILURE() << r.dump();
  }
  // Stops the test on a mismatch, because the checks below index three times.
  ASSERT_EQ(scenes, (std::vector<std::string>{"Logo", "Loading", "Game"}));
  EXPECT_LT(times[0], 0.1);
  // The logo's fade of about two seconds, then the slider's three.
  EXPECT_GT(times[1], 1.7);
  EXPECT_LT(times[1], 2.1);
  EXPECT_NEAR(times[2] - times[1], 3.0, 0.05);
}

}  // namespace
