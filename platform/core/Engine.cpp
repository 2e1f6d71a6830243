#include "platform/core/Engine.h"

#include <algorithm>

#include "platform/core/Camera.h"
#include "platform/core/Component.h"
#include "platform/core/Log.h"
#include "platform/core/SceneObject.h"
#include "platform/core/Trace.h"

namespace qf {
namespace {

Engine* current = nullptr;

template <class Visit>
SceneObject* FindDepthFirst(SceneObject& o, Visit& match) {
  if (o.IsDestroyed() || !o.ActiveSelf()) return nullptr;
  if (match(o)) return &o;
  for (int i = 0; i < o.ChildCount(); ++i) {
    if (SceneObject* f = FindDepthFirst(o.Child(i), match)) return f;
  }
  return nullptr;
}

}  // namespace

Engine::Engine(EngineConfig config)
    : config_(config), fixedStep_(config.fixedStep), screenSize_(config.screenSize) {
  previous_ = current;
  current = this;
  scene_ = std::make_unique<Scene>("", -1);
  Trace::SetClock([this] { return Time(); }, [this] { return frame_; });
}

Engine::~Engine() {
  // Delete the objects while this engine is still current: components may reach for it.
  UnloadScene();
  scene_.reset();
  current = previous_;
  if (current) {
    Engine* e = current;
    Trace::SetClock([e] { return e->Time(); }, [e] { return e->frame_; });
  } else {
    Trace::SetClock(nullptr, nullptr);
  }
}

Engine& Engine::Current() { return *current; }
bool Engine::HasCurrent() { return current != nullptr; }

// ---------------------------------------------------------------------------------------------
// The frame. This is the one place that fixes the order of a frame's work.

void Engine::RunFrame(double dt) {
  dt = std::clamp(dt, 0.0, config_.maxFrameTime);
  ++frame_;
  realTime_ += dt;
  realDeltaTime_ = dt;
  // A paused frame adds no game time, so no fixed step falls due and no wait for seconds ends.
  const double gameDt = paused_ ? 0.0 : dt;
  time_ += gameDt;
  deltaTime_ = gameDt;

  // 1. Input first, so that every step of this frame sees the same pointer and key state.
  for (EngineSystem* s : systems_) s->PollInput();

  // 2. Fixed steps, as many as the elapsed game time holds, so that movement and physics do not
  //    depend on the frame rate. Components created since the last frame start first, so none
  //    gets a fixed step before its start-up. Within a step:
  RunStartUps();
  while (fixedTime_ + fixedStep_ <= time_ + kTimeEpsilon) {
    fixedTime_ += fixedStep_;
    inFixedStep_ = true;
    // 2a. Components' fixed steps move things (components added meanwhile wait for their start-up).
    size_t n = fixedUpdating_.size();
    bool idle = false;
    for (size_t i = 0; i < n; ++i) {
      Component* c = fixedUpdating_[i];
      if (c->started_ && c->IsLive()) {
        c->OnFixedUpdate();
        idle = idle || c->noFixedUpdate_;
      }
    }
    if (idle) std::erase_if(fixedUpdating_, [](const Component* c) { return c->noFixedUpdate_; });
    // 2b. Physics steps on what they moved and collects the trigger contacts that began.
    for (EngineSystem* s : systems_) s->FixedStep(static_cast<float>(fixedStep_));
    // 2c. Contacts go to components out here, after the library's step has returned, in the
    //     order they were collected; a collider destroyed by an earlier contact hears no more.
    for (EngineSystem* s : systems_) s->DeliverContacts();
    // 2d. Events: what the contacts decided (a wall passed or hit) reaches its subscribers
    //     within the step that found it, before anything waits on the step.
    events_.Flush();
    // 2e. Tasks that waited for the step see its physics, its contacts and what they set off;
    //     what these tasks emit is delivered before the next step.
    fixedStep_q_.ResumeAll();
    events_.Flush();
    inFixedStep_ = false;
  }

  // 3. Per-frame work: start-ups still pending (components created during the fixed steps), the
  //    subsystems' updates (UI events, network), components' per-frame steps, then tasks waiting
  //    for the next frame, for seconds or for a condition, then delayed calls.
  RunStartUps();
  for (EngineSystem* s : systems_) s->Update();
  // Events of the clicks and replies just handled, before components step on the state they set.
  events_.Flush();
  {
    size_t n = updating_.size();
    const bool paused = paused_;
    bool idle = false;
    for (size_t i = 0; i < n; ++i) {
      Component* c = updating_[i];
      if (c->started_ && c->IsLive() && (!paused || c->runsWhilePaused)) {
        c->OnUpdate();
        idle = idle || c->noUpdate_;
      }
    }
    if (idle) std::erase_if(updating_, [](const Component* c) { return c->noUpdate_; });
  }
  RunTimedWaits();
  RunDelayedCalls();
  // Events of the steps, tasks and calls above, so that what they spawn starts in this frame.
  events_.Flush();

  // 4. Start-ups of components created during this frame, so that an object spawned in a click
  //    or a task is set up before the frame is drawn and before end-of-frame tasks read it.
  RunStartUps();

  // 5. Draw (windowed only; headless has no system that draws).
  for (EngineSystem* s : systems_) s->Draw();

  // 6. Tasks waiting for the end of the frame: they see the frame as drawn.
  endOfFrame_.ResumeAll();
  // The frame's last events, while every object they name is still whole.
  events_.Flush();

  // 7. Destroys take effect last, so nothing this frame met a deleted object; a requested scene
  //    load then replaces the scene.
  FlushDestroys();
  if (pendingScene_ >= 0) {
    int index = pendingScene_;
    pendingScene_ = -1;
    UnloadScene();
    BuildScene(index);
  }
}

void Engine::RunStartUps() {
  // What waits for its start-up (an inactive screen's components, say) waits on a change of
  // structure or a creation step: with neither since the last look, none can start now.
  const uint64_t structure = SceneObject::StructureStamp();
  if (structure == startsSeenStructure_ && createdCount_ == startsSeenCreated_) return;
  bool progress = true;
  while (progress) {
    progress = false;
    // By index: a start-up may create components, which join this pass.
    for (size_t i = 0; i < pendingStart_.size(); ++i) {
      Component* c = pendingStart_[i];
      if (!c) continue;
      if (c->destroyed_) {
        pendingStart_[i] = nullptr;
        continue;
      }
      if (!c->created_ || !c->object_->ActiveInHierarchy()) continue;
      pendingStart_[i] = nullptr;
      c->started_ = true;
      c->OnStart();
      progress = true;
    }
  }
  std::erase(pendingStart_, nullptr);
  startsSeenStructure_ = SceneObject::StructureStamp();
  startsSeenCreated_ = createdCount_;
}

void Engine::RunTimedWaits() {
  // Only waits begun in an earlier frame: a task that waits during this frame's per-frame step
  // goes on next frame.
  const long long f = frame_;
  nextFrame_.ResumeReady([f](const WaitNode& n) { return n.frame < f; });
  const double now = time_;
  if (now + kTimeEpsilon >= secondsDue_) {
    // The earliest due time of what stays, and of what the resumed tasks queue meanwhile.
    secondsDue_ = std::numeric_limits<double>::infinity();
    seconds_.ResumeReady([this, f, now](const WaitNode& n) {
      bool ready = n.frame < f && now + kTimeEpsilon >= n.due;
      if (!ready) secondsDue_ = std::min(secondsDue_, n.due);
      return ready;
    });
  }
  until_.ResumeReady([f](const WaitNode& n) { return n.frame < f && n.condition(); });
}

void Engine::RunDelayedCalls() {
  // The list is looked at only once its earliest call is due.
  if (delayedCalls_.empty() || time_ + kTimeEpsilon < delayedDue_) return;
  delayedDue_ = std::numeric_limits<double>::infinity();
  dueCalls_.clear();
  std::erase_if(delayedCalls_, [&](const DelayedCall& d) {
    if (d.frame < frame_ && time_ + kTimeEpsilon >= d.due) {
      dueCalls_.push_back(d);
      return true;
    }
    delayedDue_ = std::min(delayedDue_, d.due);
    return false;
  });
  // A call may queue others (into delayedCalls_), never run this list again.
  for (DelayedCall& d : dueCalls_) {
    Component* c = d.target.Get();
    if (c && !c->destroyed_) d.call(*c);
  }
  dueCalls_.clear();
}

void Engine::AddDelayedCall(Component& target, void (*call)(Component&), double seconds) {
  const double due = Time() + seconds;
  delayedCalls_.push_back({Ref<Component>(&target), call, due, frame_});
  delayedDue_ = std::min(delayedDue_, due);
}

void Engine::AddSystem(EngineSystem* system) { systems_.push_back(system); }
void Engine::RemoveSystem(EngineSystem* system) { std::erase(systems_, system); }

// ---------------------------------------------------------------------------------------------
// Objects

SceneObject& Engine::CreateObject(std::string name, SceneObject* parent) {
  auto o = std::make_unique<SceneObject>(*this, std::move(name));
  SceneObject& ref = *o;
  ref.parent_ = parent;
  if (parent) parent->children_.push_back(std::move(o));
  else scene_->roots_.push_back(std::move(o));
  if (parent && parent->destroyed_) MarkDestroyed(ref);
  return ref;
}

SceneObject& Engine::Spawn(const Template& t, SceneObject* parent) {
  BeginConstruction();
  SceneObject& root = CreateObject(t.name, parent);
  if (t.build) t.build(root);
  EndConstruction();
  return root;
}

SceneObject& Engine::Spawn(const Template& t, Vec3 position, Quat rotation, SceneObject* parent) {
  BeginConstruction();
  SceneObject& root = CreateObject(t.name, parent);
  if (t.build) t.build(root);
  root.transform.SetPosition(position);
  root.transform.SetRotation(rotation);
  EndConstruction();
  return root;
}

void Engine::BeginConstruction() { ++constructionDepth_; }

void Engine::EndConstruction() {
  if (--constructionDepth_ > 0) return;
  // Creation steps of everything built, in order; ones created meanwhile run their own. The
  // lists' storage goes round from spawn to spawn, so a spawn allocates none for them.
  std::vector<Component*> batch = std::move(spareCreate_);
  batch.clear();
  batch.swap(pendingCreate_);
  for (Component* c : batch) {
    if (c->destroyed_ || c->created_) continue;
    c->created_ = true;
    ++createdCount_;
    c->OnCreate();
  }
  batch.clear();
  if (batch.capacity() > spareCreate_.capacity()) spareCreate_ = std::move(batch);
}

void Engine::ComponentAttached(Component& c) {
  components_.push_back(&c);
  updating_.push_back(&c);
  fixedUpdating_.push_back(&c);
  pendingStart_.push_back(&c);
  if (constructionDepth_ > 0) {
    pendingCreate_.push_back(&c);
  } else {
    c.created_ = true;
    ++createdCount_;
    c.OnCreate();
  }
}

void Engine::Destroy(SceneObject* object) {
  if (!object || object->destroyed_) return;
  MarkDestroyed(*object);
  destroyedObjects_.emplace_back(object);
}

void Engine::Destroy(Component* component) {
  if (!component || component->destroyed_) return;
  MarkDestroyed(*component);
  destroyedComponents_.emplace_back(component);
}

void Engine::MarkDestroyed(SceneObject& o) {
  o.destroyed_ = true;
  o.TouchStructureHere();
  anyDestroyed_ = true;
  for (auto& c : o.components_) MarkDestroyed(*c);
  for (auto& child : o.children_) MarkDestroyed(*child);
}

void Engine::MarkDestroyed(Component& c) {
  if (!c.destroyed_ && c.hearsTriggerEnters_) {
    --c.object_->triggerListeners_;
    ++SceneObject::listenerStamp_;
  }
  anyDestroyed_ = true;
  c.object_->TouchStructureHere();
  c.destroyed_ = true;
  c.StopTasks();
}

void Engine::FlushDestroys() {
  // A destructor may destroy more; go until nothing is left.
  while (anyDestroyed_) {
    anyDestroyed_ = false;
    // Drop pointers first: the deletes below free what they point at.
    std::erase_if(components_, [](Component* c) { return c->destroyed_; });
    std::erase_if(updating_, [](Component* c) { return c->destroyed_; });
    std::erase_if(fixedUpdating_, [](Component* c) { return c->destroyed_; });
    std::erase_if(pendingStart_, [](Component* c) { return !c || c->destroyed_; });

    std::vector<Ref<Component>> comps;
    comps.swap(destroyedComponents_);
    for (auto& ref : comps) {
      Component* c = ref.Get();
      if (!c || c->object_->destroyed_) continue;  // goes with its object
      auto& list = c->object_->components_;
      auto it = std::find_if(list.begin(), list.end(), [c](auto& p) { return p.get() == c; });
      std::unique_ptr<Component> doomed = std::move(*it);
      list.erase(it);
    }
    // The list's storage goes back for the next destroys, unless a destructor started a new one.
    comps.clear();
    if (destroyedComponents_.empty()) destroyedComponents_.swap(comps);

    std::vector<Ref<SceneObject>> objects;
    objects.swap(destroyedObjects_);
    for (auto& ref : objects) {
      SceneObject* o = ref.Get();
      if (!o || (o->parent_ && o->parent_->destroyed_)) continue;  // goes with its ancestor
      auto& list = o->parent_ ? o->parent_->children_ : scene_->roots_;
      auto it = std::find_if(list.begin(), list.end(), [o](auto& p) { return p.get() == o; });
      std::unique_ptr<SceneObject> doomed = std::move(*it);
      list.erase(it);
    }
    objects.clear();
    if (destroyedObjects_.empty()) destroyedObjects_.swap(objects);
  }
}

SceneObject* Engine::FindWithTag(std::string_view tag) const {
  auto match = [tag](const SceneObject& o) { return o.Tag() == tag; };
  for (auto& r : scene_->roots_) {
    if (SceneObject* f = FindDepthFirst(*r, match)) return f;
  }
  return nullptr;
}

SceneObject* Engine::Find(std::string_view name) const {
  auto match = [name](const SceneObject& o) { return o.Name() == name; };
  for (auto& r : scene_->roots_) {
    if (SceneObject* f = FindDepthFirst(*r, match)) return f;
  }
  return nullptr;
}

Camera* Engine::MainCamera() const {
  for (Component* c : components_) {
    if (c->destroyed_ || !c->object_->CompareTag("MainCamera")) continue;
    if (auto* cam = ComponentAs<Camera>(c); cam && cam->IsLive()) return cam;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Scenes

void Engine::RegisterScene(std::string name, SceneBuilder builder) {
  scenes_.push_back({std::move(name), std::move(builder)});
}

int Engine::FindScene(std::string_view name) const {
  for (size_t i = 0; i < scenes_.size(); ++i) {
    if (scenes_[i].name == name) return static_cast<int>(i);
  }
  Log::Error("LoadScene: no scene named \"" + std::string(name) + "\"");
  return -1;
}

bool Engine::CheckBuildIndex(int buildIndex) const {
  if (buildIndex >= 0 && buildIndex < static_cast<int>(scenes_.size())) return true;
  Log::Error("LoadScene: no scene at build position " + std::to_string(buildIndex));
  return false;
}

bool Engine::LoadScene(std::string_view name) {
  int index = FindScene(name);
  return index >= 0 && LoadScene(index);
}

bool Engine::LoadScene(int buildIndex) {
  if (!CheckBuildIndex(buildIndex)) return false;
  pendingScene_ = buildIndex;
  return true;
}

bool Engine::LoadSceneNow(std::string_view name) {
  int index = FindScene(name);
  return index >= 0 && LoadSceneNow(index);
}

bool Engine::LoadSceneNow(int buildIndex) {
  if (!CheckBuildIndex(buildIndex)) return false;
  pendingScene_ = -1;
  UnloadScene();
  BuildScene(buildIndex);
  return true;
}

void Engine::UnloadScene() {
  // Events still queued were meant for the objects about to go.
  events_.DropPending();
  for (EngineSystem* s : systems_) s->SceneUnloading();
  for (auto& r : scene_->roots_) Destroy(r.get());
  FlushDestroys();
  delayedCalls_.clear();
  delayedDue_ = std::numeric_limits<double>::infinity();
}

void Engine::BuildScene(int index) {
  paused_ = false;  // a new scene starts with its own time running
  scene_ = std::make_unique<Scene>(scenes_[index].name, index);
  BeginConstruction();
  if (scenes_[index].builder) scenes_[index].builder(*this);
  EndConstruction();
  Trace::Emit("scene", {{"name", scene_->Name()}});
}

}  // namespace qf
