#pragma once
// A horizontal slider with a value from 0 to 1. The fill's maximum anchor x follows the value, so
// the fill covers its parent (the fill area) from its minimum anchor to that fraction; a handle,
// if any, has both x anchors at the value. Dragging maps the pointer across the fill area (or
// across the slider when there is no fill).

#include <functional>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"
#include "platform/ui/UiEvent.h"

namespace qf {

class RectTransform;

class Slider : public Component {
 public:
  bool interactable = true;
  Ref<RectTransform> fillRect;
  Ref<RectTransform> handleRect;

  float Value() const { return value_; }
  // Clamped to 0..1; the handlers run when the value changes.
  void SetValue(float value);
  void SetValueWithoutNotify(float value);

  void AddValueChangedHandler(std::function<void(float)> handler, const Component* owner = nullptr) {
    onValueChanged_.Add(std::move(handler), owner);
  }

  // The rectangle transform that the value spans: the fill's parent, else the slider's own.
  RectTransform* Track() const;
  // Lays the fill and the handle out for the value.
  void UpdateVisuals();

 protected:
  void OnStart() override { UpdateVisuals(); }

 private:
  friend class UiSystem;
  // Sets the value from a pointer pixel, using the last layout.
  void DragTo(Vec2 pixel);
  bool Store(float value);

  float value_ = 0;
  UiEvent<float> onValueChanged_;
};

}  // namespace qf
