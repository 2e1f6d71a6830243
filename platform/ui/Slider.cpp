/*
 * Keeps a 0 to 1 value and shows it by moving anchors, so the next layout does the actual placing.
 * Setters and drags both go through one store step, which updates the visuals before any handler
 * runs.
 */
#include "platform/ui/Slider.h"

#include <algorithm>

#include "platform/core/SceneObject.h"
#include "platform/ui/RectTransform.h"

namespace qf {

bool Slider::Store(float value) {
  value = value == value ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
  // An equal value stops here, so a handler that sets the same value again does not loop.
  if (value == value_) return false;
  value_ = value;
  UpdateVisuals();
  return true;
}

void Slider::SetValue(float value) {
  if (Store(value)) onValueChanged_.Invoke(value_);
}

void Slider::SetValueWithoutNotify(float value) { Store(value); }

void Slider::UpdateVisuals() {
  if (RectTransform* fill = fillRect.Get()) {
    fill->SetAnchorMax({value_, fill->AnchorMax().y});
  }
  if (RectTransform* handle = handleRect.Get()) {
    handle->SetAnchorMin({value_, handle->AnchorMin().y});
    handle->SetAnchorMax({value_, handle->AnchorMax().y});
  }
}

RectTransform* Slider::Track() const {
  if (RectTransform* fill = fillRect.Get()) {
    if (RectTransform* parent = fill->ParentRect()) return parent;
  }
  return Object().GetComponent<RectTransform>();
}

void Slider::DragTo(Vec2 pixel) {
  RectTransform* track = Track();
  Vec2 local;
  if (!track || !track->LaidOut() || !track->ScreenToLocal(pixel, local)) return;
  UiRect r = track->LocalRect();
  // Avoids dividing by zero. With r.x -100 and width 200, a local x of 50 gives 0.75.
  if (r.width <= 0) return;
  // The fill's maximum anchor is the value, so its right edge lands under the pointer.
  SetValue((local.x - r.x) / r.width);
}

}  // namespace qf
