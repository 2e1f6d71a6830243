#pragma once
// The physics of the current scene on Bullet. One fixed step of the simulation runs in each fixed
// step of the frame; around it, the object transforms are the truth: objects moved by code push
// their poses to Bullet before the step, awake bodies pull theirs back after it. Trigger overlaps
// that begin are found on our own list after the step and kept; the frame loop then has them
// delivered to the components of both objects (DeliverContacts), so no component runs inside
// Bullet's step.

#include <memory>
#include <optional>

#include "platform/core/Camera.h"
#include "platform/core/Engine.h"
#include "platform/core/Math.h"
#include "platform/physics/RigidBody.h"

namespace qf {

class BoxCollider;
class RigidBody;
class SceneObject;

struct RayHit {
  SceneObject* object = nullptr;
  BoxCollider* collider = nullptr;
  Vec3 point;
  float distance = 0;
};

class PhysicsSystem : public EngineSystem {
 public:
  PhysicsSystem();
  ~PhysicsSystem() override;
  PhysicsSystem(const PhysicsSystem&) = delete;
  PhysicsSystem& operator=(const PhysicsSystem&) = delete;

  // The system colliders and bodies join when they are created: the newest one alive (none:
  // physics is off).
  static PhysicsSystem* Current();

  // One Bullet step (none while no body is about: walls alone are nothing to simulate), then
  // the trigger enters it produced are collected (not delivered).
  void FixedStep(float dt) override;
  // The enters collected by the last step, in (trigger, other) creation order: first the
  // trigger's object hears of the other collider, then the other's object of the trigger. A
  // collider destroyed by an earlier report of the same list reports nothing more.
  void DeliverContacts() override;
  void SceneUnloading() override;

  // The first collider (triggers included) along the ray within `maxDistance`.
  std::optional<RayHit> RayCast(const Ray& ray, float maxDistance = 1e5f);
  // From the main camera through a screen pixel (origin top left); none without a main camera.
  std::optional<RayHit> RayFromScreen(Engine& engine, Vec2 pixel);

  int ColliderCount() const;
  int BodyCount() const;

 private:
  friend class BoxCollider;
  friend class RigidBody;
  struct World;
  int AddCollider(BoxCollider& c);
  void RemoveCollider(int entry);
  int AddBody(RigidBody& b);
  void RemoveBody(int entry);
  void SetBodyGravity(int entry, bool on);
  void SleepBody(int entry);
  bool BodySleeping(int entry) const;
  Vec3 BodyVelocity(int entry) const;
  void SetBodyVelocity(int entry, Vec3 v);
  void ApplyForce(int entry, Vec3 force, ForceMode mode);
  Vec3 BodyCentre(int entry);

  void Rebuild();

  std::unique_ptr<World> world_;
  PhysicsSystem* previous_;
  bool unloading_ = false;
};

}  // namespace qf
