#pragma once
// A coloured (optionally textured, rounded) quad filling its rectangle transform's rectangle,
// with a fill that shows part of it: a horizontal bar or a radial sweep.

#include <string>

#include "platform/core/Component.h"
#include "platform/core/Math.h"
#include "platform/ui/RectTransform.h"

namespace qf {

class Image : public Component {
 public:
  enum class FillMethod { None, Horizontal, Radial };

  Color color;
  float cornerRadius = 0;  // canvas units
  FillMethod fillMethod = FillMethod::None;
  int fillOrigin = 0;      // horizontal: 0 left, 1 right; radial: 0 bottom, 1 right, 2 top, 3 left
  bool fillClockwise = true;
  std::string texture;     // an image file under the content folder; empty for a solid colour
  // Whether the image takes pointer hits: a hit on it goes to the nearest button, slider or
  // input field on it or above it, and widgets drawn below it are not reached.
  LayoutFlag raycastTarget = true;  // takes hits (a change is a layout change)

  float FillAmount() const { return fillAmount_; }
  // Clamped to 0..1 (a countdown may run its value below 0).
  void SetFillAmount(float amount);

 private:
  float fillAmount_ = 1;
};

}  // namespace qf
