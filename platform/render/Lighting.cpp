/*
 * Keeps a process-wide list of lighting components and works out the colour of a lit face.
 * Construction appends to the list, destruction removes, and Current scans it from the front. The
 * shading functions use only a Light's fields and their arguments.
 */
#include "platform/render/Lighting.h"

#include <algorithm>

namespace qf {

std::vector<Lighting*>& Lighting::Registry() {
  static std::vector<Lighting*> all;
  return all;
}

Lighting::Lighting() { Registry().push_back(this); }

Lighting::~Lighting() {
  auto& all = Registry();
  // Shifts the later entries down in order, because Current's choice depends on creation order.
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

Lighting* Lighting::Current() {
  for (Lighting* l : Registry()) {
    if (l->IsLive()) return l;
  }
  return nullptr;
}

Vec3 Light::KeyDirection() const {
  float length = toLight.Length();
  return length > 1e-6f ? toLight * (1 / length) : Vec3{0, 1, 0};
}

Color Light::Shade(Color base, Vec3 normal) const {
  const float diffuse = std::max(Dot(normal, KeyDirection()), 0.0f);
  // With sky 0.2, ambient is scaled by 1 at normal.y 1, 0.8 at 0 and 0.6 at -1.
  const float light = ambient * (1 - sky + sky * normal.y) + key * diffuse;
  const Color c{std::clamp(base.r, 0.0f, 1.0f), std::clamp(base.g, 0.0f, 1.0f), std::clamp(base.b, 0.0f, 1.0f), base.a};
  const float luma = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
  const float white = sheen * diffuse * (sheenFade > 0 ? std::clamp(1 - luma / sheenFade, 0.0f, 1.0f) : 1.0f);
  auto channel = [&](float v) { return std::min(v * light + white, 1.0f); };
  return {channel(c.r), channel(c.g), channel(c.b), c.a};
}

float Light::ScaleToLuminance(Color c, double target) {
  if (target <= 0) return 0;
  if (RelativeLuminance(c) <= target) return 1;
  // Luminance grows with the factor: halve the interval to well under one step of a colour byte.
  float lo = 0, hi = 1;
  for (int i = 0; i < 16; ++i) {
    float mid = (lo + hi) * 0.5f;
    (RelativeLuminance({c.r * mid, c.g * mid, c.b * mid, 1}) < target ? lo : hi) = mid;
  }
  // The low end never reaches the target, so the result does not overshoot it.
  return lo;
}

}  // namespace qf
