#pragma once
// The avatar: holds its shape, turns a steering request into a lateral target and judges every
// wall contact by the identity of the two shapes.

#include "course/Shape.h"
#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"

class Group;
class ShapeGenerator;

class Player : public qf::Component {
 public:
  const Shape* shape = nullptr;
  qf::Ref<ShapeGenerator> shapeGenerator;
  int passedWalls = 0;  // true walls passed in this scene

  void ChangeShapeTo(const Shape* newShape);
  void SetTargetPos(qf::Vec2 direction);
  void Explode();
  void Revive();

 protected:
  void OnCreate() override;
  void OnTriggerEnter(qf::Component& other) override;

 private:
  qf::Vec2 GetWallPos(qf::Vec2 direction) const;
  qf::Ref<Group> judgedGroup_;  // the last group whose walls decided a pass or a loss
};
