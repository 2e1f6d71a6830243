#pragma once
// The placement of a user-interface element inside its parent's rectangle: anchors as fractions
// of the parent's rectangle, offsets from them in canvas units, and a pivot. The object's
// transform adds a local scale and a z rotation about the pivot, which carry over to children.
//
// Stored, as the anchor model defines them: anchors, pivot, anchored position (the pivot's place
// relative to the anchors' reference point, the point the pivot fraction picks between the two
// anchors) and size delta (offset max - offset min). Offsets are derived, so the anchored
// position and size delta read back exactly what was set.

#include <cstdint>
#include <cstring>

#include "platform/core/Component.h"
#include "platform/core/Math.h"

namespace qf {

// An axis-aligned rectangle; y grows upwards.
struct UiRect {
  float x = 0, y = 0, width = 0, height = 0;
  Vec2 Min() const { return {x, y}; }
  Vec2 Max() const { return {x + width, y + height}; }
  Vec2 Center() const { return {x + width * 0.5f, y + height * 0.5f}; }
  constexpr bool operator==(const UiRect&) const = default;
};

// A 2D affine map: (x, y) -> (a x + c y + tx, b x + d y + ty).
struct UiMatrix {
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  Vec2 Apply(Vec2 p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  UiMatrix operator*(const UiMatrix& o) const;
  // False when the map squashes the plane (a zero scale); `out` is then left alone.
  bool Inverse(UiMatrix& out) const;
  // Whether Inverse succeeds, without computing it.
  bool Invertible() const { return std::fabs(a * d - b * c) > 1e-12f; }
};

class RectTransform : public Component {
 public:
  Vec2 AnchorMin() const { return anchorMin_; }
  void SetAnchorMin(Vec2 v) { Write(anchorMin_, v); }
  Vec2 AnchorMax() const { return anchorMax_; }
  void SetAnchorMax(Vec2 v) { Write(anchorMax_, v); }
  Vec2 Pivot() const { return pivot_; }
  // The anchored position and size delta stay, so the rectangle moves around the new pivot.
  void SetPivot(Vec2 v) { Write(pivot_, v); }
  Vec2 AnchoredPosition() const { return anchoredPosition_; }
  // Moves both offsets by the change.
  void SetAnchoredPosition(Vec2 v) { Write(anchoredPosition_, v); }
  Vec2 SizeDelta() const { return sizeDelta_; }
  // Grows or shrinks the rectangle around the pivot.
  void SetSizeDelta(Vec2 v) { Write(sizeDelta_, v); }
  Vec2 OffsetMin() const;
  void SetOffsetMin(Vec2 v);
  Vec2 OffsetMax() const;
  void SetOffsetMax(Vec2 v);
  // Anchors, offsets and pivot at once, as scene builders set them.
  void Set(Vec2 anchorMin, Vec2 anchorMax, Vec2 offsetMin, Vec2 offsetMax, Vec2 pivot = {0.5f, 0.5f});

  // The nearest ancestor's rectangle transform, or nullptr.
  RectTransform* ParentRect() const;
  // The rectangle relative to this element's own pivot (the pivot is at the origin).
  UiRect LocalRect() const;
  // The rectangle in the parent's space (relative to the parent's pivot), before this
  // element's own scale and rotation. A root canvas's rectangle is (0, 0, width, height).
  UiRect Rect() const;
  float Width() const { return Size().x; }
  float Height() const { return Size().y; }
  // The pivot's place in the parent's space.
  Vec2 LocalPivotPosition() const;

  // Results of the UI system's last layout: where this element's pivot space lands in screen
  // pixels (origin top left), and the pixel centre. Only meaningful when LaidOut() is true,
  // that is when the element was under an active canvas at the last layout.
  bool LaidOut() const;
  const UiMatrix& ScreenMatrix() const { return screen_; }
  Vec2 ScreenCenter() const { return screen_.Apply(LocalRect().Center()); }
  // The pixels the rectangle covers as drawn, turned or not: the least upright box around it.
  UiRect ScreenBounds() const;
  // Whether a screen pixel falls inside the rectangle as drawn (scale and rotation included);
  // the minimum edges count as inside and the maximum ones as outside, so neighbours never share
  // a pixel.
  bool ContainsScreenPoint(Vec2 pixel) const;
  // A screen pixel in this element's pivot space; false for a squashed element.
  bool ScreenToLocal(Vec2 pixel, Vec2& local) const;

  // Grows with every change of any element's anchors, pivot, position or size, so a layout
  // can tell that none changed since it last ran.
  static uint64_t Changes() { return changes_; }
  static void NoteChange() { ++changes_; }

 private:
  friend class UiSystem;
  Vec2 Size() const;
  // A write of the value already there (to the bit) is no change.
  void Write(Vec2& field, Vec2 v) {
    if (std::memcmp(&field, &v, sizeof v) == 0) return;
    field = v;
    ++changes_;
  }
  static inline uint64_t changes_ = 0;

  Vec2 anchorMin_{0.5f, 0.5f};
  Vec2 anchorMax_{0.5f, 0.5f};
  Vec2 pivot_{0.5f, 0.5f};
  Vec2 anchoredPosition_;
  Vec2 sizeDelta_{100, 100};

  UiMatrix screen_;
  unsigned layoutStamp_ = 0;
};

// A widget's setting that the layout reads (whether it takes hits): changing it counts as a
// change of the layout's rectangles.
class LayoutFlag {
 public:
  LayoutFlag(bool value) : value_(value) {}  // implicit: it reads and writes as a plain bool
  LayoutFlag& operator=(bool value) {
    if (value != value_) RectTransform::NoteChange();
    value_ = value;
    return *this;
  }
  operator bool() const { return value_; }

 private:
  bool value_;
};

}  // namespace qf
