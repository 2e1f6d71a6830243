#pragma once
// The placement of a scene object: local position, rotation and scale relative to its parent,
// with world values computed through the hierarchy.

#include <cstdint>
#include <cstring>

#include "platform/core/Math.h"

namespace qf {

class SceneObject;

class Transform {
 public:
  explicit Transform(SceneObject& owner) : owner_(owner) {}

  SceneObject& Object() const { return owner_; }
  Transform* Parent() const;

  // Writing the value already there, to the bit, changes nothing: the stamps stay, so whatever
  // watches them (physics, cached world values) has no work from code that sets a place anew
  // every frame.
  Vec3 LocalPosition() const { return localPosition_; }
  void SetLocalPosition(Vec3 p) { Write(localPosition_, p); }
  Quat LocalRotation() const { return localRotation_; }
  void SetLocalRotation(Quat q) { Write(localRotation_, q.Normalized()); }
  // Each in [0, 360).
  Vec3 LocalEulerAngles() const { return localRotation_.ToEuler(); }
  void SetLocalEulerAngles(Vec3 degrees) { Write(localRotation_, Quat::Euler(degrees)); }
  Vec3 LocalScale() const { return localScale_; }
  void SetLocalScale(Vec3 s) { Write(localScale_, s); }

  Vec3 Position() const;
  void SetPosition(Vec3 world);
  Quat Rotation() const;
  void SetRotation(Quat world);
  // Each in [0, 360).
  Vec3 EulerAngles() const { return Rotation().ToEuler(); }
  void SetEulerAngles(Vec3 degrees) { SetRotation(Quat::Euler(degrees)); }
  // The product of the scales up the hierarchy (exact without rotated, non-uniform parents).
  Vec3 LossyScale() const;

  Affine LocalToWorld() const;
  Affine WorldToLocal() const { return LocalToWorld().Inverse(); }
  Vec3 Forward() const { return Rotation() * Vec3{0, 0, 1}; }
  Vec3 Up() const { return Rotation() * Vec3{0, 1, 0}; }
  Vec3 Right() const { return Rotation() * Vec3{1, 0, 0}; }

  // Change stamps, so that a subsystem can skip objects that did not move: every change takes a
  // new, larger stamp than any before; ChainStamp is the newest up the hierarchy, so it grows
  // when this object or any ancestor moves, or when the object changes parent.
  uint64_t Stamp() const { return stamp_; }
  uint64_t ChainStamp() const { return chainSeen_ == lastStamp_ ? chainStamp_ : FindChainStamp(); }
  // The newest stamp of this object or any descendant: a walk from the roots that looks for what
  // moved since some stamp goes down only where this is newer.
  uint64_t SubtreeStamp() const { return subtreeStamp_; }
  // The newest stamp given out so far.
  static uint64_t LastStamp() { return lastStamp_; }
  void Touch();

 private:
  uint64_t FindChainStamp() const;
  template <class T>
  void Write(T& field, const T& value) {
    if (std::memcmp(&field, &value, sizeof(T)) == 0) return;
    field = value;
    Touch();
  }

  SceneObject& owner_;
  Vec3 localPosition_;
  Quat localRotation_;
  Vec3 localScale_{1, 1, 1};
  uint64_t stamp_ = ++lastStamp_;
  uint64_t subtreeStamp_ = stamp_;
  // ChainStamp as of the newest stamp anywhere: valid until any transform is written again, so
  // the many questions of one step about the same objects are answered once.
  mutable uint64_t chainStamp_ = 0;
  mutable uint64_t chainSeen_ = 0;
  // World values as of a chain stamp (0: never computed); the same arithmetic as without them,
  // done once for every change up the hierarchy instead of at every question.
  mutable Affine toWorld_;
  mutable Quat rotation_;
  mutable Vec3 scale_;
  mutable uint64_t toWorldAt_ = 0, rotationAt_ = 0, scaleAt_ = 0;
  static inline uint64_t lastStamp_ = 0;
};

}  // namespace qf
