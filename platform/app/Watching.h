#pragma once
// Watching a recorded run inside a running session: the player's scene goes, the recording plays
// in the game scene on a store, an HTTP client and an advertising service of its own, and then the
// player's scene comes back on the player's store, which the replay never saw. While it plays the
// session's own input (window or script) steers the replay through small on-screen controls and
// keys, never the replayed game.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Engine.h"
#include "platform/core/Math.h"

namespace qf {

class ScriptPlayer;
struct UiDrawList;

class Watching {
 public:
  // What the session lends a replay and how it takes itself back; RunGame sets it.
  struct Host {
    // Why a recording, from its first line, does not replay on this build ("" when it does).
    std::function<std::string(std::string_view firstLine)> problem;
    // The game reloads what it keeps from the store now current (a replay's, then the player's).
    std::function<void(Engine& engine)> restart;
    // The session's recordings stop while a replay plays; the kept one starts again after it, as
    // a session of its own from `seed` and `scene`.
    std::function<void()> suspendRecording;
    std::function<void(uint64_t seed, const std::string& scene)> resumeRecording;
    std::ostream* trace = nullptr;  // the session's trace, muted while the replay's store fills
  };
  static void SetHost(Host host);
  static void ClearHost();

  // Asks for `recording` to play from the next frame on: "" when it will, else why it cannot (it
  // does not parse, or it was recorded on another build). A session with no host plays nothing.
  static std::string Watch(std::string recording);
  // A replay plays (or is about to).
  static bool Active();
  // The player's scene is coming back from a replay (from its load to the end of its first frame):
  // it is no new start, and counts or rewrites nothing in the player's store.
  static bool Returning();

  // The on-screen controls, by the names a script clicks them by.
  enum class Control { Pause, Speed, Leave, Count };
  static const char* ControlName(Control c);
  // Where control `c` is on a screen of `screen` pixels (origin top left) whose controls keep
  // inside the `safe` insets and are `minSide` pixels or more a side.
  struct Area {
    Vec2 min, max;
    bool Holds(Vec2 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
  };
  static Area ControlArea(Control c, Vec2Int screen, const Engine::Insets& safe = {}, float minSide = 0);
  // The centre of the control named `name` while a replay plays.
  static std::optional<Vec2> ControlPoint(std::string_view name, const Engine& engine);
  // The controls' draw items (a replay of either kind marks itself; only this one has controls).
  static void Collect(UiDrawList& list, const Engine& engine);
};

// One frame of a session, as every front end runs it: the script's commands, then the frame; a
// --watch replay's frames at its speed; while a run is watched in the session, the replay's
// frames. The number of frames run (0: the picture stands, draw it again), or -1 when the session
// is over, with its exit status in `status`.
int RunSessionFrame(Engine& engine, ScriptPlayer* player, double dt, int& status);

}  // namespace qf
