#pragma once
// Runs the real game headless on a script in a fresh data folder and reads back its trace.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/ContentFolder.h"
#include "content/Scenes.h"
#include "gameplay/StateDump.h"
#include "platform/app/App.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/Trace.h"
#include "platform/input/Input.h"
#include "profile/ScoreOutbox.h"

using namespace game;  // the game's classes, under test

namespace game_run {

struct RunResult {
  int status = -1;
  std::vector<nlohmann::json> rows;
  int Count(const std::string& ev) const {
    int n = 0;
    for (auto& r : rows) n += r["ev"] == ev;
    return n;
  }
};

// An empty script runs the game with no --script at all.
// `onStart` (if any) gets the engine before the first scene loads; `registerScenes` (if any)
// stands in for the game's own scene list.
inline RunResult RunGameScript(const std::string& script, std::vector<std::string> extra,
                               std::function<void(qf::Engine&)> onStart = {},
                               std::function<void(qf::Engine&)> registerScenes = {}) {
  qf::ProcessState::Reset();
  qf::Input::Reset();
  qf::Log::SetEcho(false);
  char tmpl[] = "/tmp/quadfit-game-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  std::ofstream(dir / "script.txt") << script;
  std::vector<std::string> args = {"quadfit", "--headless", "--scene", "Game", "--seed", "9", "--data-dir",
                                   (dir / "data").string(), "--trace", (dir / "trace.jsonl").string()};
  if (!script.empty()) args.insert(args.end(), {"--script", (dir / "script.txt").string()});
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  qf::GameSetup setup;
  setup.registerScenes = registerScenes ? registerScenes : RegisterScenes;
  int provider = 0;
  setup.start = [&provider, &onStart](qf::Engine& engine, const qf::Options&) {
    provider = qf::Trace::AddStateProvider(StateDump::Fill);
    if (onStart) onStart(engine);
  };
  setup.contentHash = ContentHash;
  ScoreOutbox::AddTo(setup);  // as the game's main does
  RunResult run;
  run.status = qf::RunGame(static_cast<int>(argv.size()), argv.data(), setup);
  qf::Trace::RemoveStateProvider(provider);
  std::ifstream in(dir / "trace.jsonl");
  for (std::string line; std::getline(in, line);) run.rows.push_back(nlohmann::json::parse(line));
  std::filesystem::remove_all(dir);
  qf::Log::SetEcho(true);
  return run;
}

}  // namespace game_run
