#pragma once
// What the user interface hands the renderer each frame: quads and texts in screen pixels (origin
// top left), in drawing order (later items on top). Headless runs build it too, so layout and
// hit-testing stay the same without a window.

#include <string_view>
#include <vector>

#include "platform/core/Math.h"

namespace qf {

struct UiDrawItem {
  enum class Kind { Quad, Text };
  enum class Fill { Full, Horizontal, Radial };
  enum class HAlign { Left, Center, Right };
  enum class VAlign { Top, Middle, Bottom };

  Kind kind = Kind::Quad;
  Vec2 min, max;              // the rectangle, after scaling; pixels
  float rotationDegrees = 0;  // counter-clockwise on screen, about the rectangle's centre
  Color color;

  // Quads.
  float cornerRadius = 0;     // pixels; 0 draws a plain quad
  Fill fill = Fill::Full;
  float fillAmount = 1;       // 0..1
  int fillOrigin = 0;         // horizontal: 0 left, 1 right; radial: 0 bottom, 1 right, 2 top, 3 left
  bool fillClockwise = true;  // radial
  std::string_view texture;   // an image file under the content folder; empty for a solid colour

  // Texts (UTF-8), laid out inside the rectangle.
  std::string_view text;
  float fontSize = 0;         // pixels
  HAlign hAlign = HAlign::Center;
  VAlign vAlign = VAlign::Middle;
  bool bold = false;
  int caret = -1;             // byte offset in `text` where a text caret is drawn; -1 for none
};

// The views above point into the widgets; they stay valid until the next UI change.
struct UiDrawList {
  std::vector<UiDrawItem> items;
  void Clear() { items.clear(); }
};

}  // namespace qf
