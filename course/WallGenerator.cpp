/*
 * Builds a wall around a shape's opening, from cubes on the grid cells outside the outline or from
 * the shape's ready-made wall. The grid goes up a frame after it is asked for, and positions,
 * cubes and children grow together in one order, which Revive relies on to send each child back by
 * index.
 */
#include "course/WallGenerator.h"

#include "course/ShapeGenerator.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/physics/RigidBody.h"

namespace game {

using qf::Ref;
using qf::SceneObject;
using qf::Vec3;

void WallGenerator::OnStart() {
  cubes.emplace();
  if (!shape) return;
  if (shape->type == Shape::Type::Generate) {
    Generate();
  } else if (shape->prefabWallShape) {
    GetEngine().Spawn(*shape->prefabWallShape, &Object());
  }
}

void WallGenerator::Generate() { StartTask(BuildGrid()); }

void WallGenerator::Refresh() {
  DestroyCubes();
  StartTask(BuildGrid());
}

qf::FrameTask WallGenerator::BuildGrid() {
  co_await qf::NextFrame();
  positions.clear();
  if (!shape || !prefabCube) co_return;
  // OnStart makes the list and DestroyCubes leaves a missing one missing, so a build that comes
  // first makes its own.
  if (!cubes) cubes.emplace();
  // Room for a full grid at once, so a wall grows its lists once, not cube by cube.
  positions.reserve(25);
  cubes->reserve(25);
  Object().ReserveChildren(25);
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 5; ++c) {
      // An outline of 9 cells leaves 25 - 9 = 16 cubes.
      if (shape->Cell(r, c)) continue;  // part of the opening
      Vec3 p = Shape::CellPosition(r, c);
      positions.push_back(p);
      SceneObject& cube = GetEngine().Spawn(*prefabCube, &Object());
      cube.transform.SetLocalPosition(p);
      cubes->emplace_back(&cube);
    }
  }
}

void WallGenerator::DestroyCubes() {
  if (!cubes) return;
  for (auto& cube : *cubes) GetEngine().Destroy(cube.Get());
  cubes.emplace();
}

void WallGenerator::Explode() { ExplodeChildren(Object()); }

void WallGenerator::Revive() {
  SceneObject& o = Object();
  for (int i = 0; i < o.ChildCount(); ++i) {
    SceneObject& child = o.Child(i);
    // With its body removed a cube is moved by GoTo alone; the next explosion adds a new body.
    GetEngine().Destroy(child.GetComponent<qf::RigidBody>());
    if (i < static_cast<int>(positions.size())) StartTask(GoTo(Ref<SceneObject>(child), positions[i]));
  }
}

qf::FrameTask WallGenerator::GoTo(Ref<SceneObject> objectToMove, Vec3 pos) {
  co_await qf::NextFixedStep();
  while (SceneObject* o = objectToMove.Get()) {
    Vec3 l = o->transform.LocalPosition();
    // Covers a fixed share of what is left: at a 0.02 s step, 0.02 * 10 = 0.2, so 1 unit shrinks
    // to 0.8, then 0.64, and drops below 0.1 on the 11th step, where the snap ends the approach.
    o->transform.SetLocalPosition(l + (pos - l) * (GetEngine().FixedDeltaTime() * 10));
    if (qf::Distance(o->transform.LocalPosition(), pos) < 0.1f) {
      o->transform.SetLocalPosition(pos);
      co_return;
    }
    co_await qf::NextFixedStep();
  }
}

}  // namespace game
