#include "avatar/Player.h"

#include <cmath>
#include <limits>

#include "avatar/CameraController.h"
#include "avatar/Movement.h"
#include "course/Group.h"
#include "course/GroupsSpawner.h"
#include "course/ShapeGenerator.h"
#include "course/WallGenerator.h"
#include "platform/core/Camera.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/core/Trace.h"
#include "platform/input/Input.h"
#include "platform/physics/BoxCollider.h"
#include "run/Names.h"
#include "run/RunEvents.h"

namespace game {

void Player::OnCreate() {
  shapeGenerator = Object().GetComponent<ShapeGenerator>();
  ChangeShapeTo(shape);
}

void Player::ChangeShapeTo(const Shape* newShape) {
  shape = newShape;
  if (ShapeGenerator* g = shapeGenerator.Get()) g->ChangeShapeTo(newShape);
  Group::trueShape = newShape;
}

void Player::SetTargetPos(qf::Vec2 direction) {
  StartTask([](Player* self, qf::Vec2 direction) -> qf::FrameTask {
    co_await qf::EndOfFrame();
    if (auto* movement = self->Object().GetComponent<Movement>()) {
      movement->targetPos = self->GetWallPos(direction);
      // Built once and refilled: a fresh object would go to the heap with every move.
      static qf::Trace::Fields fields = {{"x", 0.0}, {"y", 0.0}};
      fields["x"] = movement->targetPos.x;
      fields["y"] = movement->targetPos.y;
      qf::Trace::Emit("steer", fields);
    }
  }(this, direction));
}

qf::Vec2 Player::GetWallPos(qf::Vec2 direction) const {
  GroupsSpawner* spawner = groupsSpawner.Get();
  Group* front = spawner && !spawner->groups.empty() ? spawner->groups.front().Get() : nullptr;
  if (!front) return {0, 0};
  float best = std::numeric_limits<float>::max();
  qf::Vec2 result{0, 0};
  for (auto& wall : front->walls) {
    // A layout that stopped at an unfillable slot leaves it empty: steer by the walls there are.
    if (!wall) continue;
    qf::Vec3 p = wall->GetTransform().LocalPosition();
    float d = (direction - qf::Vec2{p.x, p.y}).Length();
    if (d < best) {
      best = d;
      result = {p.x, p.y};
    }
  }
  return result;
}

void Player::OnTriggerEnter(qf::Component& other) {
  qf::SceneObject& o = other.Object();
  auto* wall = o.GetComponent<WallGenerator>();
  if (!o.CompareTag(names::kWallTag) || !wall) return;
  Group* group = o.Parent() ? o.Parent()->GetComponent<Group>() : nullptr;
  if (group) {
    // One verdict a group: near its centre lines the avatar's box touches two or four quadrants'
    // triggers, and a late steer can carry it into a neighbour's while still inside the plane.
    if (judgedGroup_.Get() == group) return;
    judgedGroup_ = group;
    // Whichever trigger reported first, the group decides which of its walls the avatar met.
    qf::Vec3 half{0, 0, 0};
    if (auto* box = Object().GetComponent<qf::BoxCollider>()) {
      qf::Vec3 s = GetTransform().LossyScale();
      half = {std::abs(box->size.x * s.x) * 0.5f, std::abs(box->size.y * s.y) * 0.5f, 0};
    }
    if (WallGenerator* met = group->WallMetBy(GetTransform().Position(), half)) wall = met;
  }
  const int num = group ? group->Num() : 0;
  int slot = 0;
  if (group) {
    for (int i = 0; i < 4; ++i) {
      if (group->walls[i].Get() == wall) slot = i;
    }
  }

  if (wall->shape == shape) {
    ++passedWalls;
    qf::Emit(WallPassed{num, slot});
    return;
  }

  qf::Trace::Emit("wrong_wall", {{"num", num}, {"slot", slot}});
  qf::Input::Rumble(0.8f, 250);  // felt on a pad that has a motor
  qf::Camera* camera = GetEngine().MainCamera();
  CameraController* cameraController = camera ? camera->Object().GetComponent<CameraController>() : nullptr;
  if (group) group->DestroyColliders();
  if (cameraController) cameraController->target.Reset();
  GetEngine().Destroy(Object().GetComponent<Movement>());
  Explode();
  if (cameraController) cameraController->Animate(cameraController->GetTransform().Position().z);
  qf::Emit(WrongWallHit{num, slot});
}

void Player::Explode() {
  if (ShapeGenerator* g = shapeGenerator.Get()) g->Explode();
}

void Player::Revive() {
  if (ShapeGenerator* g = shapeGenerator.Get()) g->Revive();
}

}  // namespace game
