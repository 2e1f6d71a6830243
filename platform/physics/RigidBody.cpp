/*
 * Forwards calls on the body to the physics system current at creation, under the entry AddBody
 * returned; while the entry is -1, setters reach no simulation, and the body reads as awake with
 * zero velocity.
 */
#include "platform/physics/RigidBody.h"

#include "platform/physics/PhysicsSystem.h"

namespace qf {

void RigidBody::OnCreate() {
  system_ = PhysicsSystem::Current();
  if (system_) entry_ = system_->AddBody(*this);
}

RigidBody::~RigidBody() {
  --instances_;
  // Compares the pointers before any call through system_, since the system may be gone before the
  // body.
  if (system_ && entry_ >= 0 && PhysicsSystem::Current() == system_) system_->RemoveBody(entry_);
}

void RigidBody::SetUseGravity(bool on) {
  useGravity_ = on;
  if (entry_ >= 0) system_->SetBodyGravity(entry_, on);
}

void RigidBody::Sleep() {
  if (entry_ >= 0) system_->SleepBody(entry_);
}

bool RigidBody::IsSleeping() const { return entry_ >= 0 && system_->BodySleeping(entry_); }

Vec3 RigidBody::Velocity() const { return entry_ >= 0 ? system_->BodyVelocity(entry_) : Vec3{}; }

void RigidBody::SetVelocity(Vec3 v) {
  if (entry_ >= 0) system_->SetBodyVelocity(entry_, v);
}

void RigidBody::AddForce(Vec3 force, ForceMode mode) {
  if (entry_ >= 0 && !IsDestroyed()) system_->ApplyForce(entry_, force, mode);
}

void RigidBody::AddExplosionForce(float strength, Vec3 point, float radius, float upwardsModifier, ForceMode mode) {
  if (entry_ < 0 || IsDestroyed() || radius <= 0) return;
  Vec3 centre = system_->BodyCentre(entry_);
  float distance = Distance(centre, point);
  if (distance >= radius) return;
  // Only the direction uses the lowered point; the falloff keeps the true distance: strength 10,
  // radius 4 and distance 1 give 7.5.
  Vec3 from = point - Vec3{0, upwardsModifier, 0};
  Vec3 direction = (centre - from).Normalized();
  if (direction == Vec3{}) direction = {0, 1, 0};  // at the very point: straight up
  AddForce(direction * (strength * (1 - distance / radius)), mode);
}

}  // namespace qf
