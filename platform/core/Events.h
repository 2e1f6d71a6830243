#pragma once
// Typed events, one plain struct a kind: a part that knows something happened emits it, and the
// parts that care subscribe with themselves as owner, so that a subscription ends when its owner
// is destroyed. Emitted events wait in a queue that the frame loop flushes at fixed points (see
// Engine::RunFrame). While a flush delivers, an event that a subscriber emits is delivered at
// once, nested, before Emit returns: everything one event sets off has happened before the next
// subscriber of the event that caused it hears of it.
//
// Subscribers hear an event in the order they subscribed; a subscription made during a delivery
// hears the next event of its kind, not this one. A destroyed owner hears nothing more, from the
// moment it is marked, even in the middle of a delivery.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"

namespace qf {

class EventQueue {
 public:
  EventQueue() = default;
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Queues `value` for the next flush; delivers it at once if a flush is under way.
  template <class T>
  void Emit(const T& value) {
    Channel<T>& channel = ChannelOf<T>();
    if (flushing_) {
      channel.Deliver(value);
      return;
    }
    channel.pending.push_back(value);
    order_.push_back(&channel);
  }

  // `handler(const T&)` hears every event of kind T from now until `owner` is destroyed.
  template <class T, class F>
  void Subscribe(Component& owner, F&& handler) {
    Channel<T>& channel = ChannelOf<T>();
    channel.Prune();
    channel.subscriptions.push_back({Ref<Component>(owner), std::function<void(const T&)>(std::forward<F>(handler))});
  }

  // Delivers every queued event, oldest first.
  void Flush();
  bool Empty() const { return order_.empty(); }
  // Drops the queued events (a scene is unloading: they were meant for its objects).
  void DropPending();
  // The live subscriptions to kind T (tests).
  template <class T>
  int SubscriberCount() {
    Channel<T>& channel = ChannelOf<T>();
    int n = 0;
    for (auto& s : channel.subscriptions) n += Live(s.owner) ? 1 : 0;
    return n;
  }

 private:
  struct ChannelBase {
    virtual ~ChannelBase() = default;
    // Delivers the oldest event still queued on this channel.
    virtual void DeliverNext() = 0;
    virtual void ClearPending() = 0;
  };

  static bool Live(const Ref<Component>& owner) {
    Component* c = owner.Get();
    return c && !c->IsDestroyed();
  }

  template <class T>
  struct Channel final : ChannelBase {
    struct Subscription {
      Ref<Component> owner;
      std::function<void(const T&)> handler;
    };
    // A deque: a subscription added during a delivery leaves the running handler where it is.
    std::deque<Subscription> subscriptions;
    std::vector<T> pending;  // storage kept from flush to flush
    size_t head = 0;
    int delivering = 0;

    void Deliver(const T& value) {
      ++delivering;
      const size_t n = subscriptions.size();
      for (size_t i = 0; i < n; ++i) {
        Subscription& s = subscriptions[i];
        if (Live(s.owner)) s.handler(value);
      }
      --delivering;
    }
    void DeliverNext() override { Deliver(pending[head++]); }
    void ClearPending() override {
      pending.clear();
      head = 0;
    }
    // Forgets the subscriptions of owners that are gone, unless a delivery is walking the list.
    void Prune() {
      if (delivering > 0) return;
      std::erase_if(subscriptions, [](const Subscription& s) { return !Live(s.owner); });
    }
  };

  // One index a kind of event, shared by every queue of the process.
  static size_t NextKind() {
    static size_t next = 0;
    return next++;
  }
  template <class T>
  static size_t KindOf() {
    static const size_t kind = NextKind();
    return kind;
  }
  template <class T>
  Channel<T>& ChannelOf() {
    const size_t kind = KindOf<T>();
    if (kind >= channels_.size()) channels_.resize(kind + 1);
    if (!channels_[kind]) channels_[kind] = std::make_unique<Channel<T>>();
    return static_cast<Channel<T>&>(*channels_[kind]);
  }

  std::vector<std::unique_ptr<ChannelBase>> channels_;  // by kind
  std::vector<ChannelBase*> order_;                     // the channel of each queued event, oldest first
  bool flushing_ = false;
  bool dropRequested_ = false;
};

}  // namespace qf
