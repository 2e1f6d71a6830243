#pragma once
// Spins its object at a constant rate: `angle` degrees per second on each axis, times `speed`.

#include "platform/core/Component.h"
#include "platform/core/Math.h"

namespace game {

class Rotator : public qf::Component {
 public:
  qf::Vec3 angle{1, 1, 1};
  float speed = 1;

 protected:
  void OnFixedUpdate() override;
};

}  // namespace game
