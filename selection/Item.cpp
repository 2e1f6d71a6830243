/*
 * Decides which items are open by level progress, and dims a locked item's preview. The dimming
 * runs as a task that waits for the end of the frame, then swaps materials on the item's children
 * and grandchildren.
 */
#include "selection/Item.h"

#include "course/ShapeGenerator.h"
#include "platform/core/SceneObject.h"
#include "platform/render/MeshRenderer.h"
#include "progression/LevelsManager.h"

const Shape* Item::shape() const {
  auto* builder = Object().GetComponent<ShapeGenerator>();
  return builder ? builder->shape : nullptr;
}

bool Item01::Available() const { return LevelsManager::CurrentLevelIndex() > 6; }
bool Item02::Available() const { return LevelsManager::CurrentLevelIndex() > 19; }

// With active true nothing changes; dimmed cubes are not restored.
void Item::SetActive(bool active) {
  // Self and active are parameters, not captures: the coroutine frame keeps parameters, while
  // captures would die with the temporary lambda.
  StartTask([](Item* self, bool active) -> qf::FrameTask {
    co_await qf::EndOfFrame();
    if (active) co_return;
    qf::SceneObject& o = self->Object();
    for (int i = 0; i < o.ChildCount(); ++i) {
      // A Custom shape's copy may hold its blocks below it: dim them all.
      for (auto* r : o.Child(i).GetComponents<qf::MeshRenderer>()) r->SetSharedMaterial(self->InActiveMaterial);
      for (int j = 0; j < o.Child(i).ChildCount(); ++j) {
        if (auto* r = o.Child(i).Child(j).GetComponent<qf::MeshRenderer>()) r->SetSharedMaterial(self->InActiveMaterial);
      }
    }
  }(this, active));
}
