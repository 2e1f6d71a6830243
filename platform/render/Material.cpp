/*
 * Clamps a copy, so the stored colour keeps its values above 1.
 */
#include "platform/render/Material.h"

#include <algorithm>

namespace qf {

Color Material::DrawColor() const {
  auto c = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
  return {c(color_.r), c(color_.g), c(color_.b), c(color_.a)};
}

}  // namespace qf
