#pragma once
// A list of handlers that a widget calls when something happens (a click, a new value, a trigger).
// A handler may name the component it belongs to; once that component is gone the handler is
// skipped and dropped, so a widget never calls into a destroyed object.

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"

namespace qf {

template <class... Args>
class UiEvent {
 public:
  using Handler = std::function<void(Args...)>;

  // Returns an id for Remove.
  int Add(Handler handler, const Component* owner = nullptr) {
    Entry e;
    e.id = ++lastId_;
    e.fn = std::move(handler);
    e.owned = owner != nullptr;
    if (owner) e.owner = const_cast<Component*>(owner);
    entries_.push_back(std::move(e));
    return lastId_;
  }

  void Remove(int id) {
    for (Entry& e : entries_) {
      if (e.id == id) e.fn = nullptr;
    }
    Compact();
  }

  void Clear() {
    for (Entry& e : entries_) e.fn = nullptr;
    Compact();
  }

  // Handlers added while this runs wait for the next call; removed ones are skipped at once.
  void Invoke(Args... args) {
    ++depth_;
    size_t n = entries_.size();
    for (size_t i = 0; i < n; ++i) {
      if (!entries_[i].fn) continue;
      if (entries_[i].owned && !entries_[i].owner) {
        entries_[i].fn = nullptr;
        continue;
      }
      // A copy: the handler may add to the list and move the entries.
      Handler fn = entries_[i].fn;
      fn(args...);
    }
    --depth_;
    Compact();
  }

  int Count() const {
    int n = 0;
    for (const Entry& e : entries_) n += e.fn && (!e.owned || e.owner) ? 1 : 0;
    return n;
  }

 private:
  struct Entry {
    int id = 0;
    Handler fn;
    bool owned = false;
    Ref<Component> owner;
  };

  void Compact() {
    if (depth_ == 0) std::erase_if(entries_, [](const Entry& e) { return !e.fn; });
  }

  std::vector<Entry> entries_;
  int lastId_ = 0;
  int depth_ = 0;
};

}  // namespace qf
