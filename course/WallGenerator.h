#pragma once
// One wall: a 5 x 5 square of cubes with an opening in its shape's outline. Shatters when a run
// is lost and reassembles when its group is revived.

#include <optional>
#include <vector>

#include "course/Shape.h"
#include "platform/core/BlockPool.h"
#include "platform/core/Component.h"
#include "platform/core/Handle.h"

namespace qf {
class SceneObject;
}  // namespace qf

namespace game {

class WallGenerator : public qf::Component {
 public:
  const qf::Template* prefabCube = nullptr;
  const Shape* shape = nullptr;
  // Walls come four to a group: their lists are kept in reused blocks.
  template <class T>
  using List = std::vector<T, qf::BlockPool::Allocator<T>>;
  std::optional<List<qf::Ref<qf::SceneObject>>> cubes;  // unset until start-up
  List<qf::Vec3> positions;

  void Refresh();
  void Explode();
  void Revive();

 protected:
  void OnStart() override;

 private:
  void Generate();
  void DestroyCubes();
  qf::FrameTask BuildGrid();
  qf::FrameTask GoTo(qf::Ref<qf::SceneObject> objectToMove, qf::Vec3 pos);
};

}  // namespace game
