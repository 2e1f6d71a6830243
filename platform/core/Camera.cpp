/*
 * Maps world points to screen pixels and back through camera space, both ways with the same
 * half-height tan(fieldOfView / 2) at depth 1, so the two must change together.
 */
#include "platform/core/Camera.h"

#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"

namespace qf {

float Camera::Aspect() const {
  Vec2Int s = GetEngine().ScreenSize();
  return s.y > 0 ? static_cast<float>(s.x) / static_cast<float>(s.y) : 1.0f;
}

std::optional<Vec3> Camera::WorldToScreenPoint(Vec3 world) const {
  const Transform& t = GetTransform();
  Vec3 local = t.Rotation().Inverse() * (world - t.Position());
  // Depth zero would divide by zero below, and a negative one would mirror the point.
  if (local.z <= 0) return std::nullopt;
  float h = std::tan(fieldOfView * 0.5f * kDegToRad);
  float ndcX = local.x / (local.z * h * Aspect());
  float ndcY = local.y / (local.z * h);
  Vec2Int s = GetEngine().ScreenSize();
  // On 800x600, ndc (0.5, 0.5) gives pixel (600, 150): y flips.
  return Vec3{(ndcX + 1) * 0.5f * s.x, (1 - ndcY) * 0.5f * s.y, local.z};
}

Ray Camera::ScreenPointToRay(Vec2 pixel) const {
  Vec2Int s = GetEngine().ScreenSize();
  float ndcX = s.x > 0 ? pixel.x / s.x * 2 - 1 : 0;
  float ndcY = s.y > 0 ? 1 - pixel.y / s.y * 2 : 0;
  float h = std::tan(fieldOfView * 0.5f * kDegToRad);
  Vec3 local{ndcX * h * Aspect(), ndcY * h, 1};
  const Transform& t = GetTransform();
  return {t.Position(), (t.Rotation() * local).Normalized()};
}

}  // namespace qf
