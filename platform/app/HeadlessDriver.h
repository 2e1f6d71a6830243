#pragma once
// Drives the engine from a script (ScriptPlayer) and, headless, as fast as it can at a fixed frame
// time (HeadlessDriver). Nothing here reads the wall clock, so a seed and a script give the same
// trace on every run.

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app/Script.h"
#include "platform/core/Handle.h"

namespace qf {

class Engine;
class SceneObject;

// What the script's game-side commands reach; a subsystem sets the ones it serves.
struct ScriptHooks {
  std::function<void(bool on)> autoplay;
  std::function<void(bool ready)> adsReady;
  std::function<void(std::string_view result)> adsNext;  // "finished", "skipped" or "failed"
  static ScriptHooks& Current();
};

class ScriptPlayer {
 public:
  ScriptPlayer(Engine& engine, std::vector<ScriptCommand> commands);
  ~ScriptPlayer();
  ScriptPlayer(const ScriptPlayer&) = delete;
  ScriptPlayer& operator=(const ScriptPlayer&) = delete;

  // Runs commands up to the next one that advances the game; call before every frame. False
  // when the run must end: the script is done (and its last input delivered), quit, or an
  // `until` timed out; ExitStatus() then says how.
  bool BeforeFrame();
  int ExitStatus() const { return exitStatus_; }
  // Strict: the first click that hits nothing ends the run with status 4.
  void SetStrict(bool strict) { strict_ = strict; }
  // The time step the script set for the coming frames (`step`); 0 when it set none.
  double Step() const { return step_; }

 private:
  void Execute(const ScriptCommand& c);
  void Click(const ScriptCommand& c);
  void ClickMissed(const std::string& name, int line, const std::string& reason);
  void CheckPendingClicks();

  Engine& engine_;
  std::vector<ScriptCommand> commands_;
  size_t next_ = 0;
  const ScriptCommand* active_ = nullptr;  // the advancing command in progress
  double target_ = 0;                      // Wait: end time; Until: give-up time
  long long framesLeft_ = 0;
  bool seen_ = false;
  bool quit_ = false;
  bool strict_ = false;
  double step_ = 0;
  // Clicks whose press the UI has not taken yet: the press-count it will have, and what to reach.
  struct PendingClick {
    Ref<SceneObject> target;
    std::string name;
    int line = 0;
    unsigned press = 0;
    bool widget = false;
  };
  std::deque<PendingClick> pendingClicks_;
  int exitStatus_ = 0;
  int listener_ = 0;
};

// Runs frames of 1/frameRate s (or the script's step) until the script ends, the time limit (0: none) is reached or the
// game asks to quit; returns the exit status.
int RunHeadless(Engine& engine, double frameRate, double maxSeconds, ScriptPlayer* player);

}  // namespace qf
