/*
 * Scales the turn by the frame's duration, so the spin keeps its rate whatever the frame rate.
 */
#include "loading/LoadingImage.h"

#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"

namespace game {

void LoadingImage::OnStart() { image = Object().GetComponent<qf::Image>(); }

void LoadingImage::OnUpdate() {
  qf::Transform& t = GetTransform();
  qf::Vec3 e = t.EulerAngles();
  e.z += 360 * GetEngine().DeltaTime();
  t.SetEulerAngles(e);
}

}  // namespace game
