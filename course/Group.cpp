#include "course/Group.h"

#include <limits>
#include <string>

#include "course/WallGenerator.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/Random.h"
#include "platform/core/SceneObject.h"
#include "platform/core/Trace.h"
#include "platform/input/Input.h"
#include "platform/physics/BoxCollider.h"
#include "platform/ui/InputField.h"
#include "platform/ui/Text.h"

namespace game {

namespace {
const bool reset = qf::ProcessState::OnReset([] {
  // Statics outlive the groups, so a process reset has to clear them; with counter back at 0 the
  // next two layouts use the fixed slot again.
  Group::trueShape = nullptr;
  Group::counter = 0;
});
}  // namespace

// The number is kept even when the label is already gone, because the trace reports num.
void Group::SetNum(int value) {
  num = value;
  if (qf::Text* label = shapesCounterText.Get()) label->SetText(std::to_string(value));
}

void Group::OnStart() {
  (void)reset;
  CreateWalls();
}

void Group::CreateWalls() {
  walls = {};
  ShapeList candidates = PossibleChoices();
  qf::Vec2 size = viewSize ? viewSize() : qf::Vec2{0, 0};
  layoutSize = size;
  int t = Draw(0, 3);  // slot 3 never holds the true wall
  // The first two groups are the easy ones: the process's first two, or a daily course's own
  // first two, so that course is the same whichever run of the session it is.
  if (random ? num <= 2 : counter == 0 || counter == 1) t = 2;
  for (int i = 0; i < 4; ++i) {
    int c = i % 2, r = i / 2;
    const Shape* shape = nullptr;
    if (i == t) {
      shape = trueShape;
      trueShapeDirection = {c, r};
    } else {
      int k = Choose(candidates);
      // An unfillable slot stops the layout: the walls so far stay, the rest stay empty.
      if (candidates.empty() || !trueShape) return;
      shape = candidates[k];
      candidates.erase(candidates.begin() + k);
    }
    WallGenerator& wall = CreateWall(shape);
    wall.GetTransform().SetLocalPosition(WallPosition(c, r, size));
    FitTriggerToQuadrant(wall, c, r, size);
    walls[i] = wall;
  }
  ++counter;

  // Built once and refilled: a fresh object would go to the heap with every group.
  static qf::Trace::Fields fields = {
      {"num", 0}, {"z", 0.0}, {"true_slot", 0}, {"shapes", qf::Trace::Fields::array({"", "", "", ""})}};
  fields["num"] = num;
  fields["z"] = GetTransform().Position().z;
  fields["true_slot"] = TrueSlot();
  qf::Trace::Fields& names = fields["shapes"];
  for (size_t i = 0; i < walls.size(); ++i) names[i] = ShapeName(walls[i] ? walls[i]->shape : nullptr);
  qf::Trace::Emit("group", fields);
}

// Puts the walls 0.35 of the view size either side of the centre. With a width of 10, column 0
// gives 0 - 5 + 1.5 = -3.5 and column 1 gives 7 - 5 + 1.5 = 3.5.
qf::Vec3 Group::WallPosition(int column, int row, qf::Vec2 viewSize) {
  float w = viewSize.x, h = viewSize.y;
  float c = static_cast<float>(column), r = static_cast<float>(row);
  return {w * c * 0.7f - w * 0.5f + w * 0.15f, h * r * 0.7f - h * 0.5f + h * 0.15f, 0};
}

void Group::FitTriggerToQuadrant(WallGenerator& wall, int column, int row, qf::Vec2 viewSize) {
  // The four triggers tile the group's plane: each reaches from the group's centre lines to a
  // whole view size out, far past the screen's edge, so no path through the group misses them.
  auto* trigger = wall.Object().GetComponent<qf::BoxCollider>();
  if (!trigger || !trigger->isTrigger) return;
  float sx = column == 1 ? 1.0f : -1.0f, sy = row == 1 ? 1.0f : -1.0f;
  // The centre is relative to the wall, which already stands 0.35 of the view out; another 0.15
  // makes it half a view. With a width of 10 the right trigger is centred at 3.5 + 1.5 = 5 and
  // spans 0 to 10. Changing the factors in WallPosition means changing this one too.
  trigger->center = {sx * 0.15f * viewSize.x, sy * 0.15f * viewSize.y, trigger->center.z};
  trigger->size = {viewSize.x, viewSize.y, trigger->size.z};
}

WallGenerator* Group::WallMetBy(qf::Vec3 centre, qf::Vec3 halfSize) const {
  qf::Vec3 g = GetTransform().Position();
  // Side 1 is the right or upper half, side 0 the left or lower. With the line at 0, a box centred
  // at -0.4 with half size 0.5 reaches 0.1 and so touches side 1.
  auto touches = [](float lo, float hi, float line, int side) { return side == 1 ? hi >= line : lo <= line; };
  WallGenerator* trueWall = walls[static_cast<size_t>(TrueSlot())].Get();
  if (trueWall && touches(centre.x - halfSize.x, centre.x + halfSize.x, g.x, trueShapeDirection.x) &&
      touches(centre.y - halfSize.y, centre.y + halfSize.y, g.y, trueShapeDirection.y)) {
    return trueWall;
  }
  int column = centre.x >= g.x ? 1 : 0;
  int row = centre.y >= g.y ? 1 : 0;
  return walls[static_cast<size_t>(column + 2 * row)].Get();
}

// Drops every entry that is the trueShape record, so no decoy can match the avatar.
Group::ShapeList Group::PossibleChoices() const {
  ShapeList list;
  list.reserve(shapes.size());
  for (const Shape* s : shapes) {
    if (s != trueShape) list.push_back(s);
  }
  return list;
}

int Group::Choose(const ShapeList& list) const {
  if (list.empty() || !trueShape) {
    qf::Log::Error("Error Error Error! Group " + std::to_string(num) + ": no decoy shape left for a wall, layout ends");
    return 0;
  }
  if (list.size() == 1) return 0;
  return Draw(0, static_cast<int>(list.size()) - 1);
}

int Group::Draw(int low, int high) const { return random ? random->Range(low, high) : qf::Random::Range(low, high); }

// The shape is handed over straight after spawning because the wall's own OnStart decides by it
// what to build. prefabWall must not be null here.
WallGenerator& Group::CreateWall(const Shape* shape) {
  qf::SceneObject& o = GetEngine().Spawn(*prefabWall, &Object());
  auto* wall = o.GetComponent<WallGenerator>();
  if (!wall) wall = &o.AddComponent<WallGenerator>();
  wall->shape = shape;
  return *wall;
}

qf::Vec2Int Group::GetTrueShapeDirection(const Group* newest) {
  if (!newest) {
    qf::Log::Error("GetTrueShapeDirection: no group");
    return {0, 0};
  }
  qf::Vec2Int d = newest->trueShapeDirection;
  qf::Log::Info("true direction (" + std::to_string(d.x) + ", " + std::to_string(d.y) + ")");
  return d;
}

// Compares with the current trueShape, not with the stored direction. Without a match it falls
// back to slot 0, which is null if that slot is empty.
WallGenerator* Group::FindTrueWall() const {
  for (auto& wall : walls) {
    if (wall && wall->shape == trueShape) return wall.Get();
  }
  return walls[0].Get();
}

void Group::OnUpdate() {
  qf::SceneObject* a = avatar.Get();
  if (a && shapesCounterText) {
    float d = std::abs(a->transform.Position().z - GetTransform().Position().z);
    if (d <= textDestroyDistance) {
      GetEngine().Destroy(&shapesCounterText->Object());
      shapesCounterText.Reset();
    }
  }
  // A name being typed is no debugging command, whatever the frame's order let through.
  if (qf::InputField::Focused()) return;
  if (qf::Input::KeyReleased(qf::Key::E)) Explode();
  else if (qf::Input::KeyReleased(qf::Key::R)) Revive();
}

void Group::Explode() {
  qf::SceneObject& o = Object();
  for (int i = 0; i < o.ChildCount(); ++i) {
    if (auto* wall = o.Child(i).GetComponent<WallGenerator>()) wall->Explode();
  }
}

void Group::Revive() {
  qf::SceneObject& o = Object();
  for (int i = 0; i < o.ChildCount(); ++i) {
    if (auto* wall = o.Child(i).GetComponent<WallGenerator>()) wall->Revive();
  }
}

void Group::DestroyColliders() {
  qf::SceneObject& o = Object();
  for (int i = 0; i < o.ChildCount(); ++i) {
    qf::SceneObject& child = o.Child(i);
    // Only the trigger goes; the wall and its cubes stay visible.
    if (child.GetComponent<WallGenerator>()) GetEngine().Destroy(child.GetComponent<qf::BoxCollider>());
  }
}

}  // namespace game
