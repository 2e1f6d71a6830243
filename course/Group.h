#pragma once
// One obstacle: four walls in the four quadrants, one of them (the true wall) with the avatar's
// shape. Lays its walls out when it starts, shows its number until the avatar comes close, and
// shatters, reassembles or disarms its walls on request.

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "course/Shape.h"
#include "platform/core/BlockPool.h"
#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"

namespace qf {
class RandomStream;
class SceneObject;
class Text;
}  // namespace qf

namespace game {

class WallGenerator;

class Group : public qf::Component {
 public:
  // Process-wide.
  static inline const Shape* trueShape = nullptr;
  static inline int counter = 0;

  const qf::Template* prefabWall = nullptr;
  // A list for every group spawned: kept in reused blocks.
  using ShapeList = std::vector<const Shape*, qf::BlockPool::Allocator<const Shape*>>;
  ShapeList shapes = ShapeList(4, nullptr);
  qf::Ref<qf::Text> shapesCounterText;
  float textDestroyDistance = 15;
  // Handed down by the spawner: the view size the walls are laid out by (asked when the group
  // starts) and the avatar whose approach hides the number.
  std::function<qf::Vec2()> viewSize;
  qf::Ref<qf::SceneObject> avatar;
  // The course's own random stream (the daily course's); none: the process-wide source.
  std::shared_ptr<qf::RandomStream> random;
  qf::Vec2Int trueShapeDirection{0, 0};
  int num = 0;
  std::array<qf::Ref<WallGenerator>, 4> walls;  // by slot; empty until the layout
  // The view size the walls were laid out by. Fixed for the group's life: a resize lays out only
  // the groups spawned after it, so whoever steers by this group's walls compares against it.
  qf::Vec2 layoutSize{0, 0};

  int Num() const { return num; }
  void SetNum(int value);

  // The true direction of `newest`, the course's newest group (logged; (0, 0) without one).
  static qf::Vec2Int GetTrueShapeDirection(const Group* newest);
  WallGenerator* FindTrueWall() const;
  void Explode();
  void Revive();
  void DestroyColliders();
  // The wall that a box crossing the group's plane meets: the true wall when the box touches its
  // quadrant at all (a graze across a centre line counts), else the wall of the quadrant that holds
  // the box's centre (on a centre line, the right or upper one). Empty for a slot left empty.
  WallGenerator* WallMetBy(qf::Vec3 centre, qf::Vec3 halfSize) const;
  // The slot of the true wall, from the true direction.
  int TrueSlot() const { return trueShapeDirection.x + 2 * trueShapeDirection.y; }
  // Where the wall of a column and row (0 or 1 each) stands in its group, by the view size the
  // group lays its walls out by.
  static qf::Vec3 WallPosition(int column, int row, qf::Vec2 viewSize);

 protected:
  void OnStart() override;
  void OnUpdate() override;

 private:
  void CreateWalls();
  ShapeList PossibleChoices() const;
  int Choose(const ShapeList& list) const;
  int Draw(int low, int high) const;
  WallGenerator& CreateWall(const Shape* shape);
  static void FitTriggerToQuadrant(WallGenerator& wall, int column, int row, qf::Vec2 viewSize);
};

}  // namespace game
