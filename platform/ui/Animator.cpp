/*
 * Keeps one entry per trigger name, created by its first handler and found by linear search.
 */
#include "platform/ui/Animator.h"

namespace qf {

Animator::Trigger* Animator::Find(std::string_view name) {
  for (auto& t : triggers_) {
    if (t->name == name) return t.get();
  }
  return nullptr;
}

void Animator::AddTriggerHandler(std::string_view name, std::function<void()> handler, const Component* owner) {
  Trigger* t = Find(name);
  if (!t) {
    triggers_.push_back(std::make_unique<Trigger>());
    t = triggers_.back().get();
    t->name = std::string(name);
  }
  t->handlers.Add(std::move(handler), owner);
}

void Animator::SetTrigger(std::string_view name) {
  Trigger* t = Find(name);
  if (!t) return;
  // Recorded before the handlers run, so a trigger fired from inside one stays the last.
  last_ = t->name;
  t->handlers.Invoke();
}

}  // namespace qf
