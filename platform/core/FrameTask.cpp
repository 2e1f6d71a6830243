/*
 * Waiting coroutines are kept as nodes in circular lists and resumed from there. Each
 * await_suspend stamps its node with the coroutine handle and the current frame, then links it
 * into one of the current engine's queues. When a queue finds a wait ready, control returns
 * through ResumeHandle, which runs the coroutine on and has its owner destroy it once it is done
 * or asked to stop.
 */
#include "platform/core/FrameTask.h"

#include <cstdio>
#include <exception>

#include "platform/core/Component.h"
#include "platform/core/Engine.h"

namespace qf {

void WaitQueue::PushBack(WaitNode& n) {
  n.Unlink();
  n.prev_ = head_.prev_;
  n.next_ = &head_;
  head_.prev_->next_ = &n;
  head_.prev_ = &n;
}

void WaitQueue::Clear() {
  while (!Empty()) head_.next_->Unlink();
}

void WaitQueue::SpliceAllInto(WaitQueue& other) {
  // `other` is empty and local to the caller.
  if (Empty()) return;
  WaitNode* first = head_.next_;
  WaitNode* last = head_.prev_;
  // The end nodes must point at the new sentinel, because a node unlinks through its neighbours
  // alone.
  first->prev_ = &other.head_;
  last->next_ = &other.head_;
  other.head_.next_ = first;
  other.head_.prev_ = last;
  head_.next_ = head_.prev_ = &head_;
}

// With D queued meanwhile and A, B kept in `other`, the result is A, B, D.
void WaitQueue::SpliceFrontFrom(WaitQueue& other) {
  if (other.Empty()) return;
  WaitNode* first = other.head_.next_;
  WaitNode* last = other.head_.prev_;
  last->next_ = head_.next_;
  head_.next_->prev_ = last;
  first->prev_ = &head_;
  head_.next_ = first;
  other.head_.next_ = other.head_.prev_ = &other.head_;
}

void WaitQueue::Resume(std::coroutine_handle<> h) { FrameTask::ResumeHandle(h); }

FrameTask& FrameTask::operator=(FrameTask&& o) noexcept {
  if (this != &o) {
    if (handle_) handle_.destroy();
    handle_ = o.handle_;
    o.handle_ = {};
  }
  return *this;
}

void FrameTask::promise_type::unhandled_exception() noexcept {
  // The game's logic uses no exceptions; one escaping a task is a bug worth stopping for.
  std::fputs("fatal: exception escaped a frame task\n", stderr);
  std::terminate();
}

void FrameTask::ResumeHandle(std::coroutine_handle<> raw) {
  // Every wait's await_suspend takes a FrameTask handle, so the cast back is sound.
  Handle h = Handle::from_address(raw.address());
  promise_type& p = h.promise();
  p.running = true;
  h.resume();
  p.running = false;
  // final_suspend always suspends, so a finished frame, and `p` inside it, still exists here;
  // after DestroyTask `p` must not be used.
  if (h.done() || p.stopRequested) p.owner->DestroyTask(p);
}

namespace {
void Enqueue(WaitQueue& (Engine::*queue)(), WaitNode& node, FrameTask::Handle h) {
  Engine& e = Engine::Current();
  node.handle = h;
  node.frame = e.FrameCount();
  (e.*queue)().PushBack(node);
}
}  // namespace

void NextFrame::await_suspend(FrameTask::Handle h) { Enqueue(&Engine::NextFrameQueue, node, h); }
void EndOfFrame::await_suspend(FrameTask::Handle h) { Enqueue(&Engine::EndOfFrameQueue, node, h); }
void NextFixedStep::await_suspend(FrameTask::Handle h) { Enqueue(&Engine::FixedStepQueue, node, h); }

void Seconds::await_suspend(FrameTask::Handle h) {
  Engine& e = Engine::Current();
  // At time 1.5, Seconds(2) is due at 3.5; inside a fixed step the count starts from that step's
  // time.
  node.due = e.Time() + seconds;
  e.NoteSecondsDue(node.due);
  Enqueue(&Engine::SecondsQueue, node, h);
}

void Until::await_suspend(FrameTask::Handle h) {
  node.condition = condition;
  Enqueue(&Engine::UntilQueue, node, h);
}

}  // namespace qf
