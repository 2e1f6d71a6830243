/*
 * Two writers share the camera's z: the per-frame follow, idle without a target, and the
 * fixed-step jolt. Player::Judge resets the target before calling Animate, or the follow would
 * overwrite the jolt.
 */
#include "avatar/CameraController.h"

#include <cmath>

#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"

namespace game {

void CameraController::OnUpdate() {
  qf::SceneObject* t = target.Get();
  if (!t) return;
  qf::Vec3 p = GetTransform().Position();
  GetTransform().SetPosition({p.x, p.y, t->transform.Position().z - followDistance});
}

void CameraController::Animate(float stopeZ) { StartTask(Animation(stopeZ)); }

qf::FrameTask CameraController::Animation(float stopeZ) {
  float t = stopeZ + 8;
  co_await qf::NextFixedStep();
  qf::Transform& tr = GetTransform();
  // Lunge towards 8 units ahead.
  for (;;) {
    qf::Vec3 p = tr.Position();
    float d = t - p.z;
    // Covers 5 * dt of the remaining gap: at dt 0.02, 8 units shrink to 7.2.
    tr.SetPosition({p.x, p.y, p.z + d * GetEngine().FixedDeltaTime() * 5});
    co_await qf::NextFixedStep();
    if (d < 0.5f) break;
  }
  // Settle back at stopeZ.
  for (;;) {
    qf::Vec3 p = tr.Position();
    float e = p.z - stopeZ;
    // Ends within 0.1 of stopeZ, without snapping onto it.
    if (std::fabs(e) < 0.1f) co_return;
    tr.SetPosition({p.x, p.y, p.z - e * GetEngine().FixedDeltaTime() * 5});
    co_await qf::NextFixedStep();
  }
}

}  // namespace game
