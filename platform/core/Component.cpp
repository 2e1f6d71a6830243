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

void Component::StartTask(FrameTask task) {
  FrameTask::Handle h = task.Release();
  if (!h) return;
  FrameTask::promise_type& p = h.promise();
  p.owner = this;
  p.next = tasks_;
  if (tasks_) tasks_->prev = &p;
  tasks_ = &p;
  if (destroyed_) {
    DestroyTask(p);
    return;
  }
  FrameTask::ResumeHandle(h);
}

void Component::DestroyTask(FrameTask::promise_type& p) {
  if (p.prev) p.prev->next = p.next;
  else tasks_ = p.next;
  if (p.next) p.next->prev = p.prev;
  p.prev = p.next = nullptr;
  FrameTask::Handle::from_promise(p).destroy();
}

void Component::StopTasks() {
  FrameTask::promise_type* p = tasks_;
  while (p) {
    FrameTask::promise_type* next = p->next;
    // A task that is running right now (it stopped itself) goes when it next suspends.
    if (p->running) p->stopRequested = true;
    else DestroyTask(*p);
    p = next;
  }
}

void Component::DestroyAllTasks() {
  while (tasks_) DestroyTask(*tasks_);
}

int Component::TaskCount() const {
  int n = 0;
  for (auto* p = tasks_; p; p = p->next) {
    if (!p->stopRequested) ++n;
  }
  return n;
}

void Component::Invoke(std::string_view name, double seconds) {
  for (const NamedMethod& m : Methods()) {
    if (m.name == name) {
      GetEngine().AddDelayedCall(*this, m.call, seconds);
      return;
    }
  }
  Log::Error("Invoke: no method \"" + std::string(name) + "\" on a component of \"" +
             object_->Name() + "\"");
}

void Component::CancelInvokes() { GetEngine().CancelDelayedCalls(*this); }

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
  if (!IsLive()) return;
  OnTriggerEnter(otherCollider);
}

}  // namespace qf
