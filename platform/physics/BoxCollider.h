#pragma once
// A box-shaped collider on a scene object: solid (other bodies bounce off it) or a trigger (it
// only reports when an overlap begins). Its pose is the object's transform; moving the object by
// code moves the collider.

#include "platform/core/Component.h"
#include "platform/core/Math.h"

namespace qf {

class PhysicsSystem;

class BoxCollider : public Component {
 public:
  // A trigger's box is looked at every step; a solid's when its object moves or the scene's
  // structure changes, so code that resizes a standing solid should do it as it builds it.
  Vec3 center{0, 0, 0};  // in the object's local space
  Vec3 size{1, 1, 1};    // in the object's local space (scaled by the object's scale)
  bool isTrigger = false;

  ~BoxCollider() override;

 protected:
  void OnCreate() override;

 private:
  friend class PhysicsSystem;
  PhysicsSystem* system_ = nullptr;
  int entry_ = -1;  // the physics system's record of this collider
};

}  // namespace qf
