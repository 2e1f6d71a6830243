#pragma once
// A camera looks along its object's +z with +y up. The main camera is the first live camera on an
// object tagged "MainCamera". Screen points are pixels with the origin at the top left.

#include <optional>

#include "platform/core/Component.h"
#include "platform/core/Math.h"

namespace qf {

struct Ray {
  Vec3 origin;
  Vec3 direction;  // unit length
};

class Camera : public Component {
 public:
  float fieldOfView = 60;  // vertical, degrees
  float nearClip = 0.3f;
  float farClip = 1000;
  Color background{0, 0, 0, 1};

  // Width over height of the screen.
  float Aspect() const;
  // Pixel position (x, y) and depth along the view axis (z); nullopt behind the camera.
  std::optional<Vec3> WorldToScreenPoint(Vec3 world) const;
  Ray ScreenPointToRay(Vec2 pixel) const;
};

}  // namespace qf
