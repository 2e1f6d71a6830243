/*
 * Copies one of two stored spots onto the rectangle transform, label and image of the component's
 * own object. At and Spanning build the rectangle part of a spot, and Set stores a pair and
 * forgets what was fitted. Fit then picks by canvas shape and writes only when the shape or touch
 * state differs from the last fit.
 */
#include "platform/ui/Placement.h"

#include "platform/core/SceneObject.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"

namespace qf {

Placement::Spot Placement::Spot::At(Vec2 anchor, Vec2 pivot, Vec2 position, Vec2 size) {
  Spot s;
  s.hasRect = true;
  s.anchorMin = s.anchorMax = anchor;
  s.pivot = pivot;
  s.anchoredPosition = position;
  s.sizeDelta = size;
  return s;
}

Placement::Spot Placement::Spot::Spanning(Vec2 anchorMin, Vec2 anchorMax, Vec2 offsetMin, Vec2 offsetMax, Vec2 pivot) {
  Spot s;
  s.hasRect = true;
  s.anchorMin = anchorMin;
  s.anchorMax = anchorMax;
  s.pivot = pivot;
  // As RectTransform::Set derives them, so both ways of placing agree to the bit.
  s.sizeDelta = offsetMax - offsetMin;
  // Offsets (10, 20) and (110, 60) with a centred pivot give size (100, 40) and position (60, 40).
  s.anchoredPosition = {offsetMin.x + s.sizeDelta.x * pivot.x, offsetMin.y + s.sizeDelta.y * pivot.y};
  return s;
}

void Placement::Set(const Spot& tallSpot, const Spot& wideSpot) {
  tall = tallSpot;
  wide = wideSpot;
  fitted_ = -1;
  RectTransform::NoteChange();  // a layout that has nothing else to do still fits them
}

void Placement::Fit(bool wideCanvas, bool touch) {
  const int fitting = (wideCanvas ? 1 : 0) + (touch ? 2 : 0);
  if (fitted_ == fitting) return;
  // Recorded before the lookups below, so a label or image added later gets its values only at the
  // next change of shape or touch, or after Set.
  fitted_ = fitting;
  const Spot& s = wideCanvas ? wide : tall;
  SceneObject& o = Object();
  if (s.hasRect) {
    if (auto* rt = o.GetComponent<RectTransform>()) {
      rt->SetAnchorMin(s.anchorMin);
      rt->SetAnchorMax(s.anchorMax);
      rt->SetPivot(s.pivot);
      rt->SetAnchoredPosition(touch && s.hasTouchPosition ? s.touchPosition : s.anchoredPosition);
      rt->SetSizeDelta(s.sizeDelta);
    }
  }
  if (s.fontSize > 0) {
    if (auto* text = o.GetComponent<Text>()) text->fontSize = s.fontSize;
  }
  if (s.cornerRadius >= 0) {
    if (auto* image = o.GetComponent<Image>()) image->cornerRadius = s.cornerRadius;
  }
}

}  // namespace qf
