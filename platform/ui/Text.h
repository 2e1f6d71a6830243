#pragma once
// A text label laid out inside its rectangle transform's rectangle.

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

  // UTF-8.
  const std::string& GetText() const { return text_; }
  void SetText(std::string_view text) { text_.assign(text); }

 private:
  std::string text_;
};

}  // namespace qf
