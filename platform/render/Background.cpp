/*
 * Keeps a list of the existing backgrounds, joined on construction and left on destruction, from
 * which Current picks.
 */
#include "platform/render/Background.h"

#include <algorithm>

namespace qf {

std::vector<Background*>& Background::Registry() {
  static std::vector<Background*> all;
  return all;
}

Background::Background() { Registry().push_back(this); }

Background::~Background() {
  auto& all = Registry();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void Background::SetColor(Color c) {
  if (gradient) {
    // Shifts by the change of the top, so color must still hold the old value: top 0.5 to 0.7
    // takes bottom 0.2 to 0.4.
    bottomColor = {bottomColor.r + c.r - color.r, bottomColor.g + c.g - color.g,
                   bottomColor.b + c.b - color.b, bottomColor.a + c.a - color.a};
  } else {
    bottomColor = c;
  }
  color = c;
}

Background* Background::Current() {
  for (Background* b : Registry()) {
    if (b->IsLive()) return b;
  }
  return nullptr;
}

}  // namespace qf
