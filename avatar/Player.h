#pragma once
// The avatar: holds its shape, turns a steering request into a lateral target and judges every
// wall contact by the identity of the two shapes. A verdict goes out as an event (WallPassed,
// WrongWallHit); on a wrong wall the avatar first shatters and stops itself.

#include "avatar/MoveWatcher.h"
#include "course/Shape.h"
#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"

namespace game {

class Group;
class GroupsSpawner;
class ShapeGenerator;
class WallGenerator;

class Player : public MoveWatcher {
 public:
  // The shape it takes at its creation; the controller sets it in the template it spawns.
  const Shape* shape = nullptr;
  qf::Ref<ShapeGenerator> shapeGenerator;
  int passedWalls = 0;  // true walls passed in this scene
  // Handed down by the controller that spawns the avatar: the course it steers by.
  qf::Ref<GroupsSpawner> groupsSpawner;

  void ChangeShapeTo(const Shape* newShape);
  void SetTargetPos(qf::Vec2 direction);
  void Explode();
  void Revive();
  // Told by the avatar's movement right after a step's move from `from`. A step longer than a
  // trigger's overlap window can carry the box over a group's triggers between two physics
  // steps: such a group is judged here, as its first trigger would judge it, with the box where
  // its centre crossed the triggers' plane, and the step ends there. A group not laid out yet
  // holds the avatar at `from` until it is.
  void AfterMove(qf::Vec3 from) override;

 protected:
  void OnCreate() override;
  void OnFixedUpdate() override;
  void OnTriggerEnter(qf::Component& other) override;

 private:
  // The group the avatar meets next: the one listed after the group that judged it last. After a
  // level banner or a revive the course still lists the groups passed or hit before it.
  Group* GroupAhead() const;
  qf::Vec2 GetWallPos(qf::Vec2 direction, const Group* group) const;
  // Takes the lateral target for `direction` from the group ahead's walls.
  void Target(qf::Vec2 direction);
  // The verdict on a group (or a lone wall) met through `reported`, by the avatar's box where it is.
  void Judge(WallGenerator* reported, Group* group);
  qf::Ref<Group> judgedGroup_;  // the last group whose walls decided a pass or a loss
  qf::Vec2 steerDirection_{0, 0};  // the quadrant asked for last
  qf::Vec2 targetLayout_{0, 0};    // the layout size of the group the target was taken from
};

}  // namespace game
