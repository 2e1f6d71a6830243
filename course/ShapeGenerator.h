#pragma once
// Turns a shape into a cluster of cubes, one per true cell: the avatar's body and the items'
// previews. Shatters them with an explosion and eases them back.

#include <optional>
#include <vector>

#include "course/Shape.h"
#include "platform/core/Component.h"
#include "platform/core/Handle.h"

namespace qf {
class SceneObject;
}  // namespace qf

namespace game {

class ShapeGenerator : public qf::Component {
 public:
  const qf::Template* prefabCube = nullptr;
  const Shape* shape = nullptr;
  std::vector<qf::Vec3> positions;

  // Takes the shape now; the cubes are rebuilt at the end of this frame.
  void ChangeShapeTo(const Shape* newShape);
  void Explode();
  void Revive();

 protected:
  void OnStart() override { Generate(); }

 private:
  // Where the copy of a custom shape's template sits once built: a revive brings it back there,
  // as it brings each grid cube back to its entry of `positions`.
  std::optional<qf::Vec3> customCopyPosition_;
  void DestroyAllChilds();
  void Generate();
  qf::FrameTask GoTo(qf::Ref<qf::SceneObject> objectToMove, qf::Vec3 pos);
};

// The explosion both cube builders use: from one unit outward of the builder on x and y (0 counts
// as positive) and one unit ahead, strength 1000, radius 10, as a force over one fixed step.
void ExplodeChildren(qf::SceneObject& builder);

}  // namespace game
