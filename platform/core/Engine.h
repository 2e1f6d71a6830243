#pragma once
// The engine: the current scene and its objects, the frame loop, time, frame-task queues,
// delayed calls and the subsystems (physics, input, rendering ...) that plug into the frame.
// One engine is current at a time; components reach it through Engine::Current().

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/Events.h"
#include "platform/core/FrameTask.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"
#include "platform/core/Scene.h"
#include "platform/core/Template.h"

namespace qf {

class Camera;
class Component;
class SceneObject;

// Game times are sums of frame times, which round: every comparison of a time with a due time
// allows this much, so that a wait of S ends on the frame that reaches S (a 2 s wait at 0.02 s
// steps takes exactly 100 steps), in the frame loop and in the drivers alike.
inline constexpr double kTimeEpsilon = 1e-6;

// A subsystem's hooks into the frame; see Engine::RunFrame for where each runs.
class EngineSystem {
 public:
  virtual ~EngineSystem() = default;
  virtual void PollInput() {}
  // One fixed step of the subsystem's own simulation; it calls no component (see DeliverContacts).
  virtual void FixedStep(float /*dt*/) {}
  // After every system's FixedStep: hands what the step found (trigger contacts) to components.
  virtual void DeliverContacts() {}
  virtual void Update() {}
  virtual void Draw() {}
  // The current scene's objects are about to be deleted.
  virtual void SceneUnloading() {}
};

struct EngineConfig {
  double fixedStep = 0.02;
  Vec2Int screenSize{540, 960};
  // Longest frame time counted; a longer stall is cut so physics does not spiral.
  double maxFrameTime = 1.0 / 3.0;
};

class Engine {
 public:
  explicit Engine(EngineConfig config = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  static Engine& Current();
  static bool HasCurrent();

  // ---- Scenes
  // Registers a scene; its build position is the order of registration.
  void RegisterScene(std::string name, SceneBuilder builder);
  // Replaces the current scene at the end of this frame. False (and an error line) if unknown.
  bool LoadScene(std::string_view name);
  bool LoadScene(int buildIndex);
  // Loads at once, outside a frame (program start, tests).
  bool LoadSceneNow(std::string_view name);
  bool LoadSceneNow(int buildIndex);
  // Ends the current scene at once, outside a frame, leaving none until the next load (a session
  // that hands the engine to a replay and takes it back).
  void UnloadSceneNow() { UnloadScene(); }
  Scene& CurrentScene() const { return *scene_; }

  // ---- Objects
  // A new empty object, appended last under `parent` or at the scene root.
  SceneObject& CreateObject(std::string name, SceneObject* parent = nullptr);
  // A copy of the template under `parent` (or at the root), at the template's own local
  // placement; its creation steps run before this returns.
  SceneObject& Spawn(const Template& t, SceneObject* parent = nullptr);
  // The same at a world position and rotation.
  SceneObject& Spawn(const Template& t, Vec3 position, Quat rotation, SceneObject* parent = nullptr);
  // Marks for removal at the end of the frame; steps stop at once, tasks end unresumed. Until
  // the end of the frame the target stays in place, whole, and its Refs still read it.
  void Destroy(SceneObject* object);
  void Destroy(Component* component);
  // The first active object with this tag or name, in scene order.
  SceneObject* FindWithTag(std::string_view tag) const;
  SceneObject* Find(std::string_view name) const;
  Camera* MainCamera() const;
  // Objects built in between have their creation steps deferred to the end, so that a builder
  // can set values on components first (scene loads and spawns do this for you).
  void BeginConstruction();
  void EndConstruction();

  // ---- Time
  // Game time since start; inside a fixed step, the time of that step.
  double Time() const { return inFixedStep_ ? fixedTime_ : time_; }
  // This frame's time; inside a fixed step, the fixed step time.
  float DeltaTime() const { return static_cast<float>(inFixedStep_ ? fixedStep_ : deltaTime_); }
  float FixedDeltaTime() const { return static_cast<float>(fixedStep_); }
  long long FrameCount() const { return frame_; }
  bool InFixedStep() const { return inFixedStep_; }

  // ---- Pause
  // While paused, game time stands still: Time() does not advance, no fixed step runs (so nothing
  // moves and no physics steps), seconds waits and delayed calls do not come due, DeltaTime() is 0,
  // and only components that run while paused take their per-frame steps. Input, the subsystems'
  // updates (the user interface, the network) and frame, end-of-frame and condition waits go on.
  // A scene load ends a pause.
  void SetPaused(bool paused) { paused_ = paused; }
  bool Paused() const { return paused_; }
  // Time since start that runs whether paused or not, and this frame's share of it: the clock of
  // what must move while the game stands still (a pause screen's count). Headless it is driven by
  // the frame step like game time, and equals it in a run that was never paused.
  double RealTime() const { return realTime_; }
  float UnscaledDeltaTime() const { return static_cast<float>(realDeltaTime_); }
  // Real time that passes with no frame run (a replay held paused): scripts and time limits still
  // count it.
  void PassRealTime(double dt) { realTime_ += dt; }
  // Sets game time to `t`, fixed steps falling from there: a replay in the session runs from zero
  // as the fresh process it was recorded in did, and the session goes on from where it was.
  void SetGameTime(double t) {
    time_ = fixedTime_ = t;
    deltaTime_ = 0;
    secondsDue_ = delayedDue_ = 0;  // looked at again on the next frame
  }

  Vec2Int ScreenSize() const { return screenSize_; }
  // Whether a pixel (origin top left) lies on the screen.
  bool OnScreen(Vec2 pixel) const {
    return pixel.x >= 0 && pixel.y >= 0 && pixel.x < static_cast<float>(screenSize_.x) &&
           pixel.y < static_cast<float>(screenSize_.y);
  }
  void SetScreenSize(Vec2Int size) { screenSize_ = size; }
  // The screen's edges that a notch, rounded corners or the system's bars cover, in pixels: the
  // user interface keeps its controls inside them. A phone's browser says; elsewhere none.
  struct Insets {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Insets&) const = default;
  };
  Insets SafeInsets() const { return safeInsets_; }
  void SetSafeInsets(Insets insets) { safeInsets_ = insets; }
  // The least width and height of a control on screen, in pixels: a finger's on a touch screen
  // (0: none, as on the desktop and headless).
  float MinTargetSize() const { return minTargetSize_; }
  void SetMinTargetSize(float pixels) { minTargetSize_ = pixels; }

  // ---- Frame
  // Runs one frame of `dt` seconds of game time.
  void RunFrame(double dt);
  void AddSystem(EngineSystem* system);
  void RemoveSystem(EngineSystem* system);

  // ---- Events
  // The queue of typed events; RunFrame flushes it at fixed points (see there).
  EventQueue& Events() { return events_; }

  // ---- Used by components and waits
  WaitQueue& NextFrameQueue() { return nextFrame_; }
  WaitQueue& EndOfFrameQueue() { return endOfFrame_; }
  WaitQueue& FixedStepQueue() { return fixedStep_q_; }
  WaitQueue& SecondsQueue() { return seconds_; }
  // A seconds wait due at `due` was queued: the frame loop looks at the queue only once the
  // earliest due time has come.
  void NoteSecondsDue(double due) { secondsDue_ = std::min(secondsDue_, due); }
  WaitQueue& UntilQueue() { return until_; }
  void AddDelayedCall(Component& target, void (*call)(Component&), double seconds);

 private:
  friend class SceneObject;
  struct DelayedCall {
    Ref<Component> target;
    void (*call)(Component&);
    double due;
    long long frame;
  };

  void ComponentAttached(Component& c);
  void RunStartUps();
  void RunTimedWaits();
  void RunDelayedCalls();
  void FlushDestroys();
  int FindScene(std::string_view name) const;  // -1 (and an error line) when unknown
  bool CheckBuildIndex(int buildIndex) const;
  void UnloadScene();
  void BuildScene(int index);
  void MarkDestroyed(SceneObject& o);
  void MarkDestroyed(Component& c);

  struct SceneEntry {
    std::string name;
    SceneBuilder builder;
  };

  EngineConfig config_;
  Engine* previous_ = nullptr;
  std::vector<SceneEntry> scenes_;
  std::unique_ptr<Scene> scene_;
  int pendingScene_ = -1;

  // Every component in creation order: the stepping order.
  std::vector<Component*> components_;
  // The components that may take per-frame or fixed steps, in creation order; one found to have
  // none leaves its list after its first call.
  std::vector<Component*> updating_, fixedUpdating_;
  std::vector<Component*> pendingStart_;
  std::vector<Component*> spareCreate_;  // storage for the next construction's creation list
  // The structure stamp and creation count of the last look at pendingStart_.
  uint64_t createdCount_ = 0, startsSeenStructure_ = ~0ull, startsSeenCreated_ = ~0ull;
  std::vector<Component*> pendingCreate_;
  int constructionDepth_ = 0;
  std::vector<Ref<SceneObject>> destroyedObjects_;
  std::vector<Ref<Component>> destroyedComponents_;
  bool anyDestroyed_ = false;

  std::vector<EngineSystem*> systems_;
  std::vector<DelayedCall> delayedCalls_;
  std::vector<DelayedCall> dueCalls_;                            // storage kept from call to call
  double delayedDue_ = std::numeric_limits<double>::infinity();  // never later than the earliest due

  EventQueue events_;
  WaitQueue nextFrame_, endOfFrame_, fixedStep_q_, seconds_, until_;
  double secondsDue_ = std::numeric_limits<double>::infinity();  // never later than the earliest due

  double time_ = 0;
  double fixedTime_ = 0;
  double deltaTime_ = 0;
  double realTime_ = 0;
  double realDeltaTime_ = 0;
  bool paused_ = false;
  double fixedStep_;
  bool inFixedStep_ = false;
  long long frame_ = 0;
  Vec2Int screenSize_;
  Insets safeInsets_;
  float minTargetSize_ = 0;
};

// Queues an event on the current engine (see EventQueue).
template <class T>
void Emit(const T& value) {
  Engine::Current().Events().Emit(value);
}

// `handler(const T&)` hears every event of kind T until `owner` is destroyed.
template <class T, class F>
void Subscribe(Component& owner, F&& handler) {
  owner.GetEngine().Events().Subscribe<T>(owner, std::forward<F>(handler));
}

}  // namespace qf
