#include "platform/ui/Image.h"

#include <algorithm>

namespace qf {

void Image::SetFillAmount(float amount) {
  // NaN would pass std::clamp unchanged; an empty fill is the harmless reading.
  fillAmount_ = amount == amount ? std::clamp(amount, 0.0f, 1.0f) : 0.0f;
}

}  // namespace qf
