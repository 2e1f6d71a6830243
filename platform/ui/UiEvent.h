#pragma once
// A list of handlers that a widget calls when something happens (a click, a new value, a trigger).
// A handler may name the component it belongs to; once that component is gone the handler is
// skipped and dropped, so a widget never calls into a destroyed object.

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"

namespace qf {

template <class... Args>
class UiEvent {
 public:
  using Handler = std::function<void(Args...)>;

  void Add(Handler handler, const Component* owner = nullptr) {
    Entry e;
    if (handler) e.fn = std::make_shared<const Handler>(std::move(handler));
    e.owned = owner != nullptr;
    if (owner) e.owner = const_cast<Component*>(owner);
    entries_.push_back(std::move(e));
  }

  // Handlers added while this runs wait for the next call; ones whose owner goes meanwhile are
  // skipped at once.
  void Invoke(Args... args) {
    ++depth_;
    size_t n = entries_.size();
    for (size_t i = 0; i < n; ++i) {
      if (!entries_[i].fn) continue;
      if (entries_[i].owned && !entries_[i].owner) {
        entries_[i].fn = nullptr;
        continue;
      }
      // Held by a reference of its own: the handler may add to the list and move the entries.
      std::shared_ptr<const Handler> fn = entries_[i].fn;
      (*fn)(args...);
    }
    --depth_;
    Compact();
  }

 private:
  struct Entry {
    std::shared_ptr<const Handler> fn;  // shared, so a call holds it without copying it
    bool owned = false;
    Ref<Component> owner;
  };

  void Compact() {
    if (depth_ == 0) std::erase_if(entries_, [](const Entry& e) { return !e.fn; });
  }

  std::vector<Entry> entries_;
  int depth_ = 0;
};

}  // namespace qf
