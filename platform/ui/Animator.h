#pragma once
// Named triggers: components register what a trigger does (switch a screen, show a panel) and
// code fires triggers by name. A name nobody registered is ignored.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Component.h"
#include "platform/ui/UiEvent.h"

namespace qf {

class Animator : public Component {
 public:
  // `owner`: the component the handler belongs to; the handler is dropped once it is gone.
  void AddTriggerHandler(std::string_view name, std::function<void()> handler, const Component* owner = nullptr);
  // Runs the trigger's handlers at once, in the order they were added.
  void SetTrigger(std::string_view name);
  // The last trigger fired ("" before any), for tests and the state dump.
  const std::string& LastTrigger() const { return last_; }

 private:
  struct Trigger {
    std::string name;
    UiEvent<> handlers;
  };
  Trigger* Find(std::string_view name);

  // Boxed, so a handler that registers another trigger does not move the one running.
  std::vector<std::unique_ptr<Trigger>> triggers_;
  std::string last_;
};

}  // namespace qf
