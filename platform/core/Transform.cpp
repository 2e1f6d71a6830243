#include "platform/core/Transform.h"

#include <algorithm>

#include "platform/core/SceneObject.h"

namespace qf {

Transform* Transform::Parent() const {
  SceneObject* p = owner_.Parent();
  return p ? &p->transform : nullptr;
}

uint64_t Transform::ChainStamp() const {
  if (chainSeen_ == lastStamp_) return chainStamp_;
  const Transform* p = Parent();
  chainStamp_ = p ? std::max(stamp_, p->ChainStamp()) : stamp_;
  chainSeen_ = lastStamp_;
  return chainStamp_;
}

Affine Transform::LocalToWorld() const {
  Affine local = Affine::Trs(localPosition_, localRotation_, localScale_);
  const Transform* p = Parent();
  return p ? p->LocalToWorld() * local : local;
}

Vec3 Transform::Position() const {
  const Transform* p = Parent();
  return p ? p->LocalToWorld().Point(localPosition_) : localPosition_;
}

void Transform::SetPosition(Vec3 world) {
  const Transform* p = Parent();
  localPosition_ = p ? p->WorldToLocal().Point(world) : world;
  Touch();
}

Quat Transform::Rotation() const {
  const Transform* p = Parent();
  return p ? (p->Rotation() * localRotation_).Normalized() : localRotation_;
}

void Transform::SetRotation(Quat world) {
  const Transform* p = Parent();
  localRotation_ = (p ? p->Rotation().Inverse() * world : world).Normalized();
  Touch();
}

Vec3 Transform::LossyScale() const {
  const Transform* p = Parent();
  return p ? Scale(p->LossyScale(), localScale_) : localScale_;
}

}  // namespace qf
