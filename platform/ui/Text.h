#pragma once
// A text label laid out inside its rectangle transform's rectangle.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/Component.h"
#include "platform/core/Math.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/UiDrawList.h"

namespace qf {

class Text : public Component {
 public:
  Text() = default;
  explicit Text(std::string text) : text_(std::move(text)) {}

  float fontSize = 40;  // canvas units
  Color color{0, 0, 0, 1};
  UiDrawItem::HAlign hAlign = UiDrawItem::HAlign::Center;
  UiDrawItem::VAlign vAlign = UiDrawItem::VAlign::Middle;
  bool bold = false;
  // Labels let hits through to what lies under them (a button's label reaches its button anyway).
  LayoutFlag raycastTarget = false;  // takes hits (a change is a layout change)

  // Wrap: word-wrapped lines, as many as the text has. Ellipsis: one line, cut by its measured
  // width to the rectangle and ending in "…" (for what arrives from outside: names, scores);
  // while it carries a field's caret it scrolls instead, so that the caret stays in view.
  enum class Overflow : uint8_t { Wrap, Ellipsis };
  Overflow overflow = Overflow::Wrap;

  // UTF-8.
  const std::string& GetText() const { return text_; }
  void SetText(std::string_view text) { text_.assign(text); }

  // What the label shows in its rectangle as last laid out: the text, or with Ellipsis the part
  // that fits. `caret` (a byte offset into the text, or -1) scrolls rather than cuts; the shown
  // part starts at ShownFrom() in the text.
  std::string_view Shown(int caret = -1) const;
  size_t ShownFrom() const { return fit_.from; }

  // Pixel width of one line of UTF-8 at a pixel size, as the renderer would draw it.
  using Measure = std::function<float(std::string_view line, int pixelSize, bool bold)>;
  // The app hands the fit its measure (headless too); without one nothing is cut.
  static void SetMeasure(Measure measure);
  // The longest part of `text` from byte `from` that fits `width` pixels, whole code points;
  // with `ellipsis`, when the rest does not fit, a part that fits with "…" after it (into `out`).
  static void FitLine(std::string_view text, size_t from, float width, int pixelSize, bool bold, bool ellipsis,
                      std::string& out);

  // The layout's size for the fit: the rectangle's width and the font's size, in pixels.
  void SetLaidOutSize(float widthPixels, int pixelSize) const {
    laidOutWidth_ = widthPixels;
    laidOutPixels_ = pixelSize;
  }

 private:
  std::string text_;
  mutable float laidOutWidth_ = 0;
  mutable int laidOutPixels_ = 0;
  // The last fit, and what it was made from.
  struct Fit {
    std::string text, shown;
    float width = -1;
    int pixels = 0, caret = -1;
    bool bold = false;
    size_t from = 0;  // the scrolled text's first byte
  };
  mutable Fit fit_;
};

}  // namespace qf
