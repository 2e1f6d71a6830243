#pragma once
// A simulated body on a scene object. It uses the object's BoxCollider as its shape (none: it
// moves but touches nothing). New bodies have mass 1, gravity (0, -9.81, 0), no linear drag and
// an angular drag of 0.05. While it is awake, the body moves its object; moving the object by
// code moves the body.

#include "platform/core/Component.h"
#include "platform/core/Math.h"

namespace qf {

class PhysicsSystem;

enum class ForceMode {
  Force,           // continuous: acts over the next fixed step, scaled by mass and step time
  Impulse,         // a change of momentum at once
  VelocityChange,  // a change of velocity at once, whatever the mass
  Acceleration,    // continuous, whatever the mass
};

class RigidBody : public Component {
 public:
  RigidBody() { ++instances_; }
  ~RigidBody() override;

  float Mass() const { return mass_; }
  bool UseGravity() const { return useGravity_; }
  void SetUseGravity(bool on);

  // Puts the body to sleep with no velocity; a force or a contact wakes it.
  void Sleep();
  bool IsSleeping() const;

  Vec3 Velocity() const;
  void SetVelocity(Vec3 v);

  void AddForce(Vec3 force, ForceMode mode = ForceMode::Force);
  // A push away from `point` of strength × (1 − distance / radius) for a body whose centre is
  // within `radius`; `upwardsModifier` lowers the point the push comes from by that many units.
  void AddExplosionForce(float strength, Vec3 point, float radius, float upwardsModifier = 0,
                         ForceMode mode = ForceMode::Force);

 protected:
  void OnCreate() override;

 private:
  friend class PhysicsSystem;
  PhysicsSystem* system_ = nullptr;
  int entry_ = -1;
  float mass_ = 1;
  bool useGravity_ = true;
  // Bodies in existence, destroyed or not: with none, no object carries one, and the physics
  // needs to ask no object whether it does.
  static inline int instances_ = 0;
};

}  // namespace qf
