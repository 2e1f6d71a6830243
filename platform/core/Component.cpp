/*
 * Keeps a component's frame tasks in a doubly linked list threaded through their promises, and
 * looks up its named methods for immediate or delayed calls. StartTask links a task and then
 * resumes it; a TaskHandle later reaches it by id through FindTask, so a handle to an ended task
 * finds nothing. Stops go through StopTask, which defers for a task that is running, while the
 * destructor destroys whatever is still linked.
 */
#include "platform/core/Component.h"

#include <string>

#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/SceneObject.h"

namespace qf {

Component::~Component() { DestroyAllTasks(); }

Transform& Component::GetTransform() const { return object_->transform; }
Engine& Component::GetEngine() const { return object_->GetEngine(); }

bool Component::IsLive() const { return !destroyed_ && object_->ActiveInHierarchy(); }

namespace {
// Task ids are never reused, so a handle to an ended task cannot reach a later one.
unsigned long long nextTaskId = 1;
}  // namespace

TaskHandle::TaskHandle(Component& owner, unsigned long long id) : owner_(&owner), id_(id) {}

void TaskHandle::Stop() {
  Component* c = owner_.Get();
  if (!c) return;
  if (FrameTask::promise_type* p = c->FindTask(id_)) c->StopTask(*p);
}

bool TaskHandle::Running() const {
  Component* c = owner_.Get();
  if (!c || c->IsDestroyed()) return false;
  FrameTask::promise_type* p = c->FindTask(id_);
  return p && !p->stopRequested;
}

TaskHandle Component::StartTask(FrameTask task) {
  FrameTask::Handle h = task.Release();
  if (!h) return {};
  FrameTask::promise_type& p = h.promise();
  p.owner = this;
  p.id = nextTaskId++;
  // Linked before the first resume, so a task that stops itself during that run is found in the
  // list.
  p.next = tasks_;
  if (tasks_) tasks_->prev = &p;
  tasks_ = &p;
  TaskHandle handle(*this, p.id);
  // On a destroyed component the task never runs: its frame goes at once and the handle reports
  // not running.
  if (destroyed_) {
    DestroyTask(p);
    return handle;
  }
  FrameTask::ResumeHandle(h);
  return handle;
}

FrameTask::promise_type* Component::FindTask(unsigned long long id) const {
  for (auto* p = tasks_; p; p = p->next) {
    if (p->id == id) return p;
  }
  return nullptr;
}

void Component::StopTask(FrameTask::promise_type& p) {
  // A task that is running right now (it stopped itself) goes when it next suspends.
  if (p.running) p.stopRequested = true;
  else DestroyTask(p);
}

void Component::DestroyTask(FrameTask::promise_type& p) {
  // Unlinked first, because the links live in the promise, which destroy() frees along with the
  // frame.
  if (p.prev) p.prev->next = p.next;
  else tasks_ = p.next;
  if (p.next) p.next->prev = p.prev;
  p.prev = p.next = nullptr;
  FrameTask::Handle::from_promise(p).destroy();
}

void Component::StopTasks() {
  FrameTask::promise_type* p = tasks_;
  while (p) {
    // Read before StopTask, which may free p.
    FrameTask::promise_type* next = p->next;
    StopTask(*p);
    p = next;
  }
}

void Component::DestroyAllTasks() {
  while (tasks_) DestroyTask(*tasks_);
}

int Component::TaskCount() const {
  int n = 0;
  for (auto* p = tasks_; p; p = p->next) {
    // A task that stopped itself stays linked until it suspends, but no longer counts.
    if (!p->stopRequested) ++n;
  }
  return n;
}

void Component::Invoke(std::string_view name, double seconds) {
  for (const NamedMethod& m : Methods()) {
    if (m.name == name) {
      // The name is resolved now and only the function pointer is queued, so an unknown name is
      // logged at once.
      GetEngine().AddDelayedCall(*this, m.call, seconds);
      return;
    }
  }
  Log::Error("Invoke: no method \"" + std::string(name) + "\" on a component of \"" +
             object_->Name() + "\"");
}

bool Component::CallByName(std::string_view name) {
  for (const NamedMethod& m : Methods()) {
    if (m.name == name) {
      m.call(*this);
      return true;
    }
  }
  return false;
}

void Component::DeliverTriggerEnter(Component& otherCollider) {
  if (!hearsTriggerEnters_ || !IsLive()) return;
  OnTriggerEnter(otherCollider);
}

}  // namespace qf
