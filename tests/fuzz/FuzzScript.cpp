// The headless runner's script (--script FILE, and every recorded session): parsed whole, or refused
// with the line that does not parse; and a script that parses is played on the real game, headless,
// as `quadfit --headless --script FILE` plays it, for a few seconds of game time. It ends as the
// runner promises, and its trace is JSON lines whose log messages are bounded, whatever the script
// typed, pasted or clicked.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/ContentFolder.h"
#include "content/GameContent.h"
#include "content/Scenes.h"
#include "gameplay/StateDump.h"
#include "platform/app/App.h"
#include "platform/app/Script.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/Trace.h"
#include "platform/core/Utf8.h"
#include "platform/input/Input.h"
#include "profile/ScoreOutbox.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

namespace fs = std::filesystem;

// Frames a played script may take at most, whatever its time steps: each input stays fast.
constexpr double kMostFrames = 1000;
constexpr double kMostSeconds = 8;

// The game time a script is played for: at most kMostFrames of its smallest time step.
double SecondsToPlay(const std::vector<qf::ScriptCommand>& commands) {
  double step = 1.0 / 60;
  for (const qf::ScriptCommand& c : commands) {
    if ((c.kind == qf::ScriptCommand::Kind::Step || c.kind == qf::ScriptCommand::Kind::Frames) && c.seconds > 0) {
      step = std::min(step, c.seconds);
    }
  }
  return std::min(kMostSeconds, kMostFrames * step);
}

int Play(const std::string& script, const qf::ScriptParse& parse, const fs::path& trace) {
  qf::ProcessState::Reset();
  qf::Input::Reset();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.17g", SecondsToPlay(parse.commands));
  // No leaderboard to reach (the discard port) and the reachability test answered, as a replay on
  // the service runs it; a store in memory.
  std::vector<std::string> args = {
      "quadfit", "--headless",    "--script", script,      "--trace", trace.string(),      "--seed",
      "7",       "--max-seconds", seconds,    "--network", "off",     "--leaderboard-url", "http://127.0.0.1:9"};
  // The menus are where the input goes; a script that names its scene starts there.
  if (parse.header.scene.empty()) args.insert(args.end(), {"--scene", "Game"});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  qf::GameSetup setup;
  setup.registerScenes = game::RegisterScenes;
  int provider = 0;
  setup.start = [&provider](qf::Engine& engine, const qf::Options&) {
    provider = qf::Trace::AddStateProvider(game::StateDump::Fill);
    game::GameContent::StartClips(false, &engine);
  };
  setup.contentHash = game::ContentHash;
  game::ScoreOutbox::AddTo(setup);
  const int status = qf::RunGame(static_cast<int>(argv.size()), argv.data(), setup);
  qf::Trace::RemoveStateProvider(provider);
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzQuietLog();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qf::ScriptParse parse = qf::ParseScript(text, "fuzz.script");
  if (!parse.error.empty()) {
    FUZZ_CHECK(parse.error.rfind("fuzz.script", 0) == 0);
    return 0;
  }
  int lastLine = 0;
  for (const qf::ScriptCommand& c : parse.commands) {
    FUZZ_CHECK(c.line > lastLine);
    lastLine = c.line;
    // Time only moves forward, by a finite amount.
    FUZZ_CHECK(std::isfinite(c.seconds) && c.seconds >= 0);
    FUZZ_CHECK(c.count >= 0);
    FUZZ_CHECK(std::isfinite(c.point.x) && std::isfinite(c.point.y));
  }
  FUZZ_CHECK(lastLine <= qf::kMaxScriptLines);

  const fs::path& dir = FuzzScratchFolder("script");
  fs::create_directories(dir);
  const fs::path script = dir / "fuzz.script", trace = dir / "trace.jsonl";
  std::ofstream(script, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  const int status = Play(script.string(), parse, trace);
  // A normal end, or an `until` that timed out; a scene the game does not have is refused.
  const std::string& scene = parse.header.scene;
  const bool knownScene = scene.empty() || scene == "Logo" || scene == "Loading" || scene == "Game";
  FUZZ_CHECK(status == 0 || status == 3 || (status == 2 && !knownScene));

  std::ifstream in(trace, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json row = nlohmann::json::parse(line, nullptr, false);
    FUZZ_CHECK(row.is_object());
    // A message echoes what it was given only up to a bound: the log cuts a line at 2,000 bytes
    // and says how much it left out (the trace shows each byte that is not UTF-8 as U+FFFD).
    if (row.value("ev", "") == "log") FUZZ_CHECK(qf::utf8::CodePointCount(row.value("text", "")) <= 2100);
  }
  return 0;
}
