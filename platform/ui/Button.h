#pragma once
// A clickable element. A click is a press and a release on the same active, interactable button,
// with the pointer kept within the drag threshold in between (UiSystem::DragThreshold); the UI
// system delivers it. Clicking emits the trace event "click" with the object's name, then
// calls the handlers in the order they were added.

#include <functional>

#include "platform/core/Component.h"
#include "platform/core/Math.h"
#include "platform/ui/UiEvent.h"

namespace qf {

class Button : public Component {
 public:
  bool interactable = true;
  // Whether keys and the pad can move the focus ring onto it (controls used only in play are not).
  bool focusable = true;
  // Multiplies the colour of the image on the button's object while the press is held over it;
  // the image's own colour is left alone, so code that recolours buttons is not undone.
  Color pressedTint{0.78f, 0.78f, 0.78f, 1};

  // `owner`: the component the handler belongs to; the handler is dropped once it is gone.
  void AddClickHandler(std::function<void()> handler, const Component* owner = nullptr) {
    onClick_.Add(std::move(handler), owner);
  }

  // The click itself, whoever causes it: the trace event, then the handlers.
  void Click();

  // Whether a press that began on this button is held over it (drawn tinted).
  bool ShowsPressed() const { return showsPressed_; }

 private:
  friend class UiSystem;
  UiEvent<> onClick_;
  bool showsPressed_ = false;
};

}  // namespace qf
