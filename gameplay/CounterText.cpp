/*
 * Polls the source and formats its number on the stack before handing it to the label.
 */
#include "gameplay/CounterText.h"

#include <charconv>
#include <string_view>

#include "platform/ui/Text.h"

namespace game {

void CounterText::Refresh() {
  qf::Text* text = label.Get();
  if (!text || !source) return;
  int v = source();
  // shown_ lets a first value of 0 through, since value_ also starts at 0.
  if (shown_ && v == value_) return;
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
  if (ec != std::errc{}) return;
  text->SetText(std::string_view(digits, static_cast<size_t>(end - digits)));
  shown_ = true;
  value_ = v;
}

}  // namespace game
