#include "avatar/Movement.h"

#include "avatar/MoveWatcher.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "progression/LevelsManager.h"

namespace game {

float Movement::speed() const {
  LevelsManager* levels = levelsManager.Get();
  return levels ? levels->GetCurrentLevel().speed : Level{}.speed;
}

void Movement::OnCreate() { watcher_ = Object().GetComponent<MoveWatcher>(); }

void Movement::OnFixedUpdate() {
  qf::Transform& t = GetTransform();
  qf::Vec3 p = t.Position();
  float dt = GetEngine().FixedDeltaTime();
  float s = speed();
  // The ease overshoots its target when dt * s passes 1 and swings wider every step from 2 on;
  // past 1.5 (the speeds at which one step can outrun a trigger) it would not settle before the
  // next group, so it goes straight to the target there.
  if (dt * s > 1.5f) {
    t.SetPosition({targetPos.x, targetPos.y, p.z + s * dt});
  } else {
    t.SetPosition({p.x + (targetPos.x - p.x) * dt * s, p.y + (targetPos.y - p.y) * dt * s, p.z + s * dt});
  }
  if (MoveWatcher* watcher = watcher_.Get()) watcher->AfterMove(p);
}

}  // namespace game
