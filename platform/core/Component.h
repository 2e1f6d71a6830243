#pragma once
// A component: behaviour attached to a scene object. The engine calls its steps (creation,
// start-up, per-frame, fixed step, trigger enter); it owns the frame tasks it starts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <typeinfo>
#include <string_view>

#include "platform/core/FrameTask.h"
#include "platform/core/Handle.h"

namespace qf {

class Component;
class Engine;
class SceneObject;
class Transform;

// Names one frame task that a component started: stopping it ends that task only. A handle to a
// task that has ended (or an empty one) does nothing and reports not running.
class TaskHandle {
 public:
  TaskHandle() = default;
  // Ends the task without resuming it again; a task that stops itself ends at its next wait.
  void Stop();
  // Still waiting or running: not ended, not stopped, its component not destroyed.
  bool Running() const;

 private:
  friend class Component;
  TaskHandle(Component& owner, unsigned long long id);
  Ref<Component> owner_;
  unsigned long long id_ = 0;
};

// A method callable by name (delayed calls and messages).
struct NamedMethod {
  std::string_view name;
  void (*call)(Component& self);
};

// Adapts a member function to NamedMethod::call: {"RestartGame", &CallMethod<LosingManager,
// &LosingManager::RestartGame>}.
template <class T, void (T::*Method)()>
void CallMethod(Component& self) {
  (static_cast<T&>(self).*Method)();
}

class Component : public Tracked {
 public:
  Component() = default;
  ~Component() override;

  SceneObject& Object() const { return *object_; }
  Transform& GetTransform() const;
  Engine& GetEngine() const;

  // Marked by a destroy (its own or its object's); deleted at the end of the frame. A marked
  // component takes no steps and has no tasks, but stays usable and its Refs read it until then.
  bool IsDestroyed() const { return destroyed_; }
  bool IsStarted() const { return started_; }
  // Not destroyed and on an object that is active in the hierarchy.
  bool IsLive() const;

  // Starts a frame task owned by this component: it runs at once up to its first wait. The
  // handle stops this one task; callers that have no use for it may drop it.
  TaskHandle StartTask(FrameTask task);
  // Ends every task of this component without resuming it.
  void StopTasks();
  int TaskCount() const;

  // Calls the method `name` of this component after `seconds` of game time (by name, like a
  // message); a name the class does not list is an error in the log.
  void Invoke(std::string_view name, double seconds);

  // The methods reachable by name; classes that receive calls or messages list theirs.
  virtual std::span<const NamedMethod> Methods() const { return {}; }
  // Calls `name` if this class lists it; returns whether it did.
  bool CallByName(std::string_view name);

  // Entry used by the physics layer to report a trigger overlap beginning.
  void DeliverTriggerEnter(Component& otherCollider);

  // Takes its per-frame steps while the engine is paused (what runs a pause screen); others wait.
  bool runsWhilePaused = false;

 protected:
  // Runs when the component is created (for a scene load or a spawn: after the whole tree is
  // built, before any start-up).
  virtual void OnCreate() {}
  // Runs once, before the component's first per-frame or fixed step, when its object is active.
  virtual void OnStart() {}
  // The empty steps mark the component as one without them, so the frame loop stops calling
  // it: most components (renderers, colliders) never step.
  virtual void OnUpdate() { noUpdate_ = true; }
  virtual void OnFixedUpdate() { noFixedUpdate_ = true; }
  // A trigger overlap beginning on this object. Only classes that declare it hear of overlaps
  // (known from the class as the component is added), and the physics looks only for the
  // overlaps of colliders whose objects, one or the other, carry such a component.
  virtual void OnTriggerEnter(Component& /*otherCollider*/) {}

 private:
  friend class Engine;
  friend class SceneObject;
  friend class FrameTask;
  friend class TaskHandle;
  FrameTask::promise_type* FindTask(unsigned long long id) const;
  void StopTask(FrameTask::promise_type& p);
  void DestroyTask(FrameTask::promise_type& p);
  void DestroyAllTasks();

  SceneObject* object_ = nullptr;
  bool created_ = false;
  bool started_ = false;
  bool destroyed_ = false;
  bool noUpdate_ = false;
  bool noFixedUpdate_ = false;
  bool hearsTriggerEnters_ = false;
  FrameTask::promise_type* tasks_ = nullptr;  // head of the intrusive task list
};

// `c` as a T, or nullptr: dynamic_cast's answer, found once for each concrete class and kept,
// because dynamic_cast compares type names character by character on every miss and the frame
// asks it thousands of times (layout, GetComponent).
template <class T>
T* ComponentAs(Component* c) {
  if (!c) return nullptr;
  // A small table by the class's address, probed in turn; a full one falls back to asking.
  struct Known {
    const std::type_info* type = nullptr;
    bool is = false;
  };
  constexpr size_t kSlots = 64;
  thread_local std::array<Known, kSlots> known;
  const std::type_info* type = &typeid(*c);
  size_t at = (reinterpret_cast<uintptr_t>(type) >> 4) % kSlots;
  for (size_t probe = 0; probe < kSlots; ++probe, at = (at + 1) % kSlots) {
    Known& k = known[at];
    if (k.type == type) return k.is ? static_cast<T*>(c) : nullptr;
    if (!k.type) {
      T* cast = dynamic_cast<T*>(c);
      k = {type, cast != nullptr};
      return cast;
    }
  }
  return dynamic_cast<T*>(c);
}

template <class T>
const T* ComponentAs(const Component* c) {
  return ComponentAs<T>(const_cast<Component*>(c));
}

}  // namespace qf
