#pragma once
// The program: reads the command line, opens the settings store and the trace, seeds the random
// source, lets the game register its scenes, loads the first one and hands over to the headless
// driver or the window.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/app/Options.h"

namespace qf {

class Engine;
class ScriptPlayer;
struct UiDrawList;

// The little the game itself is told of the command line, handed to it as a value (its own code
// reads no app options): the leaderboard service, the autoplay bot, and whether frames are drawn.
struct GameSettings {
  std::string leaderboardUrl;       // the service's base address
  bool autoplay = false;
  bool autoplayStartsRuns = false;  // no script to press PLAY: the bot does
  bool drawn = false;               // a window, or a headless run's screenshot, shows the frames
  // The calendar's time at the session's start (seconds since 1970-01-01 00:00 UTC); game time
  // runs it on. 0 where the session has none (a bare test scene).
  int64_t dateAtStart = 0;
  static GameSettings From(const Options& options) {
    return {options.leaderboardUrl, options.autoplay, options.scriptPath.empty() || options.autoplayStartsRuns,
            !options.headless || !options.screenshotPath.empty(), options.date.value_or(0)};
  }
};

// A recorded run playing back as a replay (--watch): its speed and pause, which the front end
// applies to the frames it runs, never to the game. The window's own input does not reach the
// game while it plays: the recording drives it.
struct Replay {
  bool on = false;
  int speed = 1;  // game frames a drawn frame: 1, 2 or 4
  bool paused = false;
  bool inSession = false;  // watched inside a player's session (Watching), not with --watch
  static Replay& Current();
};

struct GameSetup {
  // A short hash of the content the game reads (--build-info prints it).
  std::function<std::string()> contentHash;
  // Registers the scenes in build order.
  std::function<void(Engine& engine)> registerScenes;
  // Runs once the engine and the store exist, before the first scene loads.
  std::function<void(Engine& engine, const Options& options)> start;
  // Why a recorded run, from its first line, does not replay on this build ("" when it does).
  std::function<std::string(std::string_view firstLine)> replayProblem;
  // Runs when the session's store changes under the game: a run watched in the session starts on
  // a store of its own, and the player's comes back after it. The game reloads what it keeps.
  std::function<void(Engine& engine)> restart;
};

// The in-memory recording of a session (where the store is kept) holds at most this much.
inline constexpr size_t kMaxSessionRecordingBytes = 2u << 20;

// The game's version, as --version prints it.
const char* GameVersion();

// Runs the game; returns the process exit status (0 normal, 2 bad arguments or script, 3 an
// `until` timed out).
int RunGame(int argc, char** argv, const GameSetup& setup);

// The windowed front end, set by the window layer when it is linked in. It runs frames until the
// window closes or the script ends and returns the exit status.
using WindowDriver = std::function<int(Engine& engine, const Options& options, ScriptPlayer* player)>;
void SetWindowDriver(WindowDriver driver);
// The same for a headless run with --screenshot: it draws the screenshot offscreen.
void SetOffscreenDriver(WindowDriver driver);
// Run before any start-up work (no store, no trace, no scene yet): "" when the front end that
// `options` asks for can start here, else the message; the run then ends with status 2.
using FrontEndCheck = std::function<std::string(const Options& options)>;
void SetFrontEndCheck(FrontEndCheck check);

// Runs `task` once the session is over: after its last frame and its trace, while the settings
// store is still open (the window keeps its place there).
void AtSessionEnd(std::function<void()> task);

// Fills `list` with the running game's user interface (nothing outside a run).
void CollectUi(UiDrawList& list);

}  // namespace qf
