#pragma once
// Frame tasks: C++20 coroutines owned by a component. A task runs synchronously from StartTask up
// to its first wait, then resumes at the point of the frame its wait names. Destroying the owning
// component or its object, stopping the component's tasks, or stopping the one task through the
// handle StartTask returned, destroys the coroutine frame without resuming it: each wait unlinks
// itself from its queue when the frame goes.

#if __has_include(<coroutine>)
#include <coroutine>
#else
// Emscripten's libc++ 13 has the coroutine types only under std::experimental, where the
// compiler also looks for them; the names the engine uses are brought into std.
#include <experimental/coroutine>
namespace std {
using std::experimental::coroutine_handle;
using std::experimental::suspend_always;
using std::experimental::suspend_never;
}  // namespace std
#endif
#include <cstddef>
#include <functional>

#include "platform/core/BlockPool.h"

namespace qf {

class Component;

// One suspended wait, linked into a queue. Lives inside the waiting coroutine's frame.
class WaitNode {
 public:
  WaitNode() = default;
  WaitNode(const WaitNode&) = delete;
  WaitNode& operator=(const WaitNode&) = delete;
  ~WaitNode() { Unlink(); }

  bool Linked() const { return next_ != nullptr; }
  void Unlink() {
    if (!next_) return;
    prev_->next_ = next_;
    next_->prev_ = prev_;
    prev_ = next_ = nullptr;
  }

  std::coroutine_handle<> handle;
  double due = 0;          // seconds waits: the game time to resume at
  long long frame = 0;     // the frame in which the wait began
  std::function<bool()> condition;  // condition waits

 private:
  friend class WaitQueue;
  WaitNode* prev_ = nullptr;
  WaitNode* next_ = nullptr;
};

// A queue of waits in the order they began. Circular with a sentinel, so a node can unlink itself
// without knowing which queue holds it.
class WaitQueue {
 public:
  WaitQueue() { head_.prev_ = head_.next_ = &head_; }
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;
  ~WaitQueue() { Clear(); }

  bool Empty() const { return head_.next_ == &head_; }
  void PushBack(WaitNode& n);
  // Resumes every wait that was queued before this call and for which `ready` holds; the others
  // stay queued, in order, ahead of waits added meanwhile.
  template <class Ready>
  void ResumeReady(Ready ready);
  // Resumes every wait queued before this call.
  void ResumeAll() { ResumeReady([](const WaitNode&) { return true; }); }
  // Unlinks every node (they are not resumed).
  void Clear();

 private:
  void SpliceAllInto(WaitQueue& other);
  void SpliceFrontFrom(WaitQueue& other);
  static void Resume(std::coroutine_handle<> h);
  WaitNode head_;
};

// The return type of a frame task coroutine: `FrameTask Fade() { co_await Seconds(1); ... }`.
class FrameTask {
 public:
  struct promise_type {
    FrameTask get_return_object() { return FrameTask(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() noexcept;
    // Tasks start with every spawn and wait: their frames are kept in reused blocks.
    static void* operator new(std::size_t size) { return BlockPool::Take(size); }
    static void operator delete(void* p, std::size_t size) noexcept { BlockPool::Give(p, size); }

    // Intrusive list of the owner's tasks.
    Component* owner = nullptr;
    unsigned long long id = 0;  // what a TaskHandle names
    promise_type* prev = nullptr;
    promise_type* next = nullptr;
    bool running = false;        // inside resume(): its frame must not be destroyed now
    bool stopRequested = false;  // destroy as soon as it suspends
  };
  using Handle = std::coroutine_handle<promise_type>;

  FrameTask() = default;
  FrameTask(FrameTask&& o) noexcept : handle_(o.handle_) { o.handle_ = {}; }
  FrameTask& operator=(FrameTask&& o) noexcept;
  FrameTask(const FrameTask&) = delete;
  ~FrameTask() { if (handle_) handle_.destroy(); }

  // Hands the coroutine over (to its owning component).
  Handle Release() { Handle h = handle_; handle_ = {}; return h; }

  // Resumes a task's coroutine, then lets its owner free it if it ended or was stopped meanwhile.
  static void ResumeHandle(std::coroutine_handle<> h);

 private:
  explicit FrameTask(Handle h) : handle_(h) {}
  Handle handle_;
};

// Waits. Each is used as `co_await NextFrame();` inside a frame task.

// Resumes in the per-frame part of the next frame.
struct NextFrame {
  WaitNode node;
  bool await_ready() const noexcept { return false; }
  void await_suspend(FrameTask::Handle h);
  void await_resume() const noexcept {}
};

// Resumes at the end of the current frame, after drawing.
struct EndOfFrame {
  WaitNode node;
  bool await_ready() const noexcept { return false; }
  void await_suspend(FrameTask::Handle h);
  void await_resume() const noexcept {}
};

// Resumes after the physics of the next fixed step.
struct NextFixedStep {
  WaitNode node;
  bool await_ready() const noexcept { return false; }
  void await_suspend(FrameTask::Handle h);
  void await_resume() const noexcept {}
};

// Resumes in the per-frame part of the first later frame at which `seconds` of game time passed.
struct Seconds {
  explicit Seconds(double s) : seconds(s) {}
  double seconds;
  WaitNode node;
  bool await_ready() const noexcept { return false; }
  void await_suspend(FrameTask::Handle h);
  void await_resume() const noexcept {}
};

// Goes on at once if `condition` holds, else resumes in the per-frame part of the first frame in
// which it holds (checked once a frame).
struct Until {
  explicit Until(std::function<bool()> c) : condition(std::move(c)) {}
  std::function<bool()> condition;
  WaitNode node;
  bool await_ready() const { return condition(); }
  void await_suspend(FrameTask::Handle h);
  void await_resume() const noexcept {}
};

template <class Ready>
void WaitQueue::ResumeReady(Ready ready) {
  WaitQueue pending, keep;
  SpliceAllInto(pending);
  // Pop one at a time: a resumed task may destroy other tasks, whose nodes then unlink from
  // `pending` by themselves.
  while (!pending.Empty()) {
    WaitNode* n = pending.head_.next_;
    n->Unlink();
    if (ready(*n)) {
      Resume(n->handle);
    } else {
      keep.PushBack(*n);
    }
  }
  SpliceFrontFrom(keep);
}

}  // namespace qf
