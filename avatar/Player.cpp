#include "avatar/Player.h"

#include <algorithm>
#include <cmath>
#include <iterator>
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
namespace {
// A box collider's centre, from its object's position, and its half size, in world units; the
// avatar and the walls fly unturned.
struct WorldBox {
  qf::Vec3 offset, half;
};
WorldBox BoxOf(const qf::BoxCollider& box, const qf::Transform& t) {
  const qf::Vec3 s = t.LossyScale();
  return {qf::Scale(box.center, s), qf::Abs(qf::Scale(box.size, s)) * 0.5f};
}
}  // namespace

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
    self->Target(direction);
  }(this, direction));
}

void Player::Target(qf::Vec2 direction) {
  auto* movement = Object().GetComponent<Movement>();
  if (!movement) return;
  steerDirection_ = direction;
  const Group* group = GroupAhead();
  if (group) targetLayout_ = group->layoutSize;
  movement->targetPos = GetWallPos(direction, group);
  // Built once and refilled: a fresh object would go to the heap with every move.
  static qf::Trace::Fields fields = {{"x", 0.0}, {"y", 0.0}};
  fields["x"] = movement->targetPos.x;
  fields["y"] = movement->targetPos.y;
  qf::Trace::Emit("steer", fields);
}

void Player::OnFixedUpdate() {
  // Every group keeps the layout of the screen it was spawned on. A target taken by another
  // layout can lie outside all of the next group's triggers, and the avatar would fly past it
  // with no verdict; it moves to the same quadrant's wall of the group ahead instead.
  if (targetLayout_ == qf::Vec2{0, 0} || !Object().GetComponent<Movement>()) return;
  const Group* group = GroupAhead();
  // (A group not laid out yet has no layout size.)
  if (group && group->layoutSize != qf::Vec2{0, 0} && group->layoutSize != targetLayout_) Target(steerDirection_);
}

Group* Player::GroupAhead() const {
  GroupsSpawner* spawner = groupsSpawner.Get();
  if (!spawner || spawner->groups.empty()) return nullptr;
  const auto& groups = spawner->groups;
  auto it = std::find_if(groups.begin(), groups.end(), [this](const auto& g) { return g.Get() == judgedGroup_.Get(); });
  // Nothing listed after the group that judged it (a banner holds the next one back): that
  // group's walls are the newest there are.
  if (it == groups.end()) it = groups.begin();
  else if (std::next(it) != groups.end()) ++it;
  return it->Get();
}

qf::Vec2 Player::GetWallPos(qf::Vec2 direction, const Group* group) const {
  if (!group) return {0, 0};
  float best = std::numeric_limits<float>::max();
  qf::Vec2 result{0, 0};
  for (auto& wall : group->walls) {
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
  Judge(wall, group);
}

void Player::AfterMove(qf::Vec3 from) {
  GroupsSpawner* spawner = groupsSpawner.Get();
  auto* box = Object().GetComponent<qf::BoxCollider>();
  if (!spawner || !box || box->IsDestroyed()) return;
  qf::Transform& t = GetTransform();
  const qf::Vec3 to = t.Position();
  if (!(to.z > from.z)) return;
  const auto [offset, half] = BoxOf(*box, t);
  // Crossing a trigger without overlapping it at either end takes a step longer than the box is
  // deep: at the speeds of most levels no step is, and the check ends here.
  if (to.z - from.z <= 2 * half.z) return;
  // Oldest first is nearest first: of two groups crossed in one step the nearer is judged, and
  // the step ends at it.
  for (const qf::Ref<Group>& ref : spawner->groups) {
    Group* group = ref.Get();
    if (!group || group->IsDestroyed() || group == judgedGroup_.Get()) continue;
    if (!group->IsStarted()) {
      // Its walls and triggers come with its start-up, before the next frame's steps.
      if (to.z + offset.z + half.z >= group->GetTransform().Position().z) t.SetPosition(from);
      return;
    }
    for (const qf::Ref<WallGenerator>& wallRef : group->walls) {
      WallGenerator* wall = wallRef.Get();
      auto* trigger = wall ? wall->Object().GetComponent<qf::BoxCollider>() : nullptr;
      if (!trigger || !trigger->isTrigger || trigger->IsDestroyed()) continue;
      const auto [toCentre, h] = BoxOf(*trigger, wall->GetTransform());
      const qf::Vec3 c = wall->GetTransform().Position() + toCentre;
      // Overlapping at either end of the step, the box is the physics step's to report. A group's
      // triggers share one depth, so its other walls need no look either.
      if (from.z + offset.z + half.z >= c.z - h.z || to.z + offset.z - half.z <= c.z + h.z) break;
      const float f = (c.z - offset.z - from.z) / (to.z - from.z);
      const qf::Vec3 at{from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f, c.z - offset.z};
      if (std::abs(at.x + offset.x - c.x) > half.x + h.x || std::abs(at.y + offset.y - c.y) > half.y + h.y) continue;
      // The box stops where it met the wall, as it would inside a trigger: the course lays its
      // next group out from the one just met, which must not lie behind the avatar.
      t.SetPosition(at);
      Judge(wall, group);
      return;
    }
  }
}

void Player::Judge(WallGenerator* wall, Group* group) {
  if (group) {
    // One verdict a group: near its centre lines the avatar's box touches two or four quadrants'
    // triggers, and a late steer can carry it into a neighbour's while still inside the plane.
    if (judgedGroup_.Get() == group) return;
    judgedGroup_ = group;
    // Whichever trigger reported first, the group decides which of its walls the avatar met.
    qf::Vec3 half{0, 0, 0};
    if (auto* box = Object().GetComponent<qf::BoxCollider>()) half = BoxOf(*box, GetTransform()).half;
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
