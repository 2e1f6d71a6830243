/*
 * Computes world placement by recursing up the parents and caches it under the chain stamp. World
 * setters convert through the parent into local values, and a write that changes something takes a
 * new stamp, which makes the caches below it stale without visiting them.
 */
#include "platform/core/Transform.h"

#include <algorithm>

#include "platform/core/SceneObject.h"

namespace qf {

Transform* Transform::Parent() const {
  SceneObject* p = owner_.Parent();
  return p ? &p->transform : nullptr;
}

// Only ancestors are updated here; descendants notice the change when they next ask for their
// chain stamp.
void Transform::Touch() {
  stamp_ = ++lastStamp_;
  for (Transform* t = this; t; t = t->Parent()) t->subtreeStamp_ = stamp_;
}

uint64_t Transform::FindChainStamp() const {
  const Transform* p = Parent();
  // With an own stamp of 5 and 9 up the chain the result is 9; a write elsewhere forces this check
  // again but leaves the result, and so the world caches, as they were.
  chainStamp_ = p ? std::max(stamp_, p->ChainStamp()) : stamp_;
  chainSeen_ = lastStamp_;
  return chainStamp_;
}

Affine Transform::LocalToWorld() const {
  uint64_t stamp = ChainStamp();
  // Stamps start at 1, so the initial 0 does not match and the first call computes.
  if (toWorldAt_ == stamp) return toWorld_;
  Affine local = Affine::Trs(localPosition_, localRotation_, localScale_);
  const Transform* p = Parent();
  toWorld_ = p ? p->LocalToWorld() * local : local;
  toWorldAt_ = stamp;
  return toWorld_;
}

Vec3 Transform::Position() const {
  const Transform* p = Parent();
  return p ? p->LocalToWorld().Point(localPosition_) : localPosition_;
}

void Transform::SetPosition(Vec3 world) {
  const Transform* p = Parent();
  Write(localPosition_, p ? p->WorldToLocal().Point(world) : world);
}

Quat Transform::Rotation() const {
  const Transform* p = Parent();
  if (!p) return localRotation_;
  uint64_t stamp = ChainStamp();
  if (rotationAt_ != stamp) {
    rotation_ = (p->Rotation() * localRotation_).Normalized();
    rotationAt_ = stamp;
  }
  return rotation_;
}

void Transform::SetRotation(Quat world) {
  const Transform* p = Parent();
  // World rotation is parent times local, so the parent's inverse goes on the left.
  Write(localRotation_, (p ? p->Rotation().Inverse() * world : world).Normalized());
}

Vec3 Transform::LossyScale() const {
  const Transform* p = Parent();
  if (!p) return localScale_;
  uint64_t stamp = ChainStamp();
  if (scaleAt_ != stamp) {
    scale_ = Scale(p->LossyScale(), localScale_);
    scaleAt_ = stamp;
  }
  return scale_;
}

}  // namespace qf
