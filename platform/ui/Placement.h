#pragma once
// Where an element goes on a tall canvas and where on a wide one (Canvas::wideReference), with
// what goes with each: the font size of the label on the element, the corners of its image. The
// UI system puts the spot for its canvas's shape in place as it lays the element out, so a window
// that turns between frames is laid out, drawn and hit in its new shape at once. A spot is put in
// place when the shape changes, so code that moves the element meanwhile (a slide) is left alone.

#include "platform/core/Component.h"
#include "platform/core/Math.h"

namespace qf {

class Placement : public Component {
 public:
  // One shape's spot; what it does not have is left as it is.
  struct Spot {
    bool hasRect = false;
    Vec2 anchorMin{0.5f, 0.5f}, anchorMax{0.5f, 0.5f}, pivot{0.5f, 0.5f};
    Vec2 anchoredPosition, sizeDelta;
    float fontSize = 0;       // of the element's label; 0: left alone
    float cornerRadius = -1;  // of the element's image; below 0: left alone
    // Where the pivot goes instead on a screen whose controls grow to a finger's size
    // (Engine::MinTargetSize), so that a row of them stays apart.
    bool hasTouchPosition = false;
    Vec2 touchPosition;

    // A rectangle of `size` whose pivot sits at `position` from one anchor point.
    static Spot At(Vec2 anchor, Vec2 pivot, Vec2 position, Vec2 size);
    // A rectangle between two anchors, inset by offsets, as RectTransform::Set takes them.
    static Spot Spanning(Vec2 anchorMin, Vec2 anchorMax, Vec2 offsetMin, Vec2 offsetMax, Vec2 pivot = {0.5f, 0.5f});
  };
  Spot tall, wide;

  // Puts the spot for a canvas of that shape (and for controls grown for touch, or not) in place,
  // unless it was the last one put.
  void Fit(bool wideCanvas, bool touch = false);
  // New spots, put in place by the next layout whatever the shape.
  void Set(const Spot& tallSpot, const Spot& wideSpot);

 private:
  int fitted_ = -1;  // what was last fitted: -1 none yet, else 1 for wide plus 2 for touch
};

}  // namespace qf
