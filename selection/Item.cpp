#include "selection/Item.h"

#include <cstdint>

#include "course/ShapeGenerator.h"
#include "platform/core/SceneObject.h"
#include "platform/render/MeshRenderer.h"
#include "progression/LevelsManager.h"

namespace game {

const Shape* Item::shape() const {
  auto* builder = Object().GetComponent<ShapeGenerator>();
  return builder ? builder->shape : nullptr;
}

// The stored index counts from 0; the level bar, and so `unlockLevel`, from 1.
bool Item::LevelReached() const { return int64_t{LevelsManager::CurrentLevelIndex()} + 1 >= unlockLevel; }

void Item::SetActive(bool active) {
  StartTask([](Item* self, bool active) -> qf::FrameTask {
    co_await qf::EndOfFrame();
    if (active) co_return;
    qf::SceneObject& o = self->Object();
    for (int i = 0; i < o.ChildCount(); ++i) {
      // A Custom shape's copy may hold its blocks below it: dim them all.
      for (auto* r : o.Child(i).GetComponents<qf::MeshRenderer>()) r->SetSharedMaterial(self->InActiveMaterial);
      for (int j = 0; j < o.Child(i).ChildCount(); ++j) {
        if (auto* r = o.Child(i).Child(j).GetComponent<qf::MeshRenderer>())
          r->SetSharedMaterial(self->InActiveMaterial);
      }
    }
  }(this, active));
}

}  // namespace game
