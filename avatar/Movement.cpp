#include "avatar/Movement.h"

#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "progression/LevelsManager.h"

namespace game {

float Movement::speed() const {
  LevelsManager* levels = levelsManager.Get();
  return levels ? levels->GetCurrentLevel().speed : Level{}.speed;
}

void Movement::OnFixedUpdate() {
  qf::Transform& t = GetTransform();
  qf::Vec3 p = t.Position();
  float dt = GetEngine().FixedDeltaTime();
  float s = speed();
  t.SetPosition({p.x + (targetPos.x - p.x) * dt * s, p.y + (targetPos.y - p.y) * dt * s, p.z + s * dt});
}

}  // namespace game
