/*
 * Ties a collider to the physics system current at its creation; removal is skipped once that
 * system isn't current.
 */
#include "platform/physics/BoxCollider.h"

#include "platform/physics/PhysicsSystem.h"

namespace qf {

void BoxCollider::OnCreate() {
  system_ = PhysicsSystem::Current();
  if (system_) entry_ = system_->AddCollider(*this);
}

BoxCollider::~BoxCollider() {
  if (system_ && entry_ >= 0 && PhysicsSystem::Current() == system_) system_->RemoveCollider(entry_);
}

}  // namespace qf
