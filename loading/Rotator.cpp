/*
 * Advances the angles by fixed-step time, so the frame rate does not affect the spin.
 */
#include "loading/Rotator.h"

#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"

namespace game {

void Rotator::OnFixedUpdate() {
  qf::Transform& t = GetTransform();
  t.SetEulerAngles(t.EulerAngles() + angle * (GetEngine().FixedDeltaTime() * speed));
}

}  // namespace game
