/*
 * Builds a shape as children of the component's own object, either a cube for each true cell or
 * one copy of a ready-made template, then throws those children apart and eases them home.
 * Building also records the rest positions, and Revive pairs children with them by index, so the
 * child order has to stay the build order.
 */
#include "course/ShapeGenerator.h"

#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/physics/RigidBody.h"

namespace game {

using qf::Ref;
using qf::SceneObject;
using qf::Vec3;

void ExplodeChildren(SceneObject& builder) {
  for (int i = 0; i < builder.ChildCount(); ++i) {
    SceneObject& child = builder.Child(i);
    auto* body = child.GetComponent<qf::RigidBody>();
    if (!body) body = &child.AddComponent<qf::RigidBody>();
    Vec3 w = builder.transform.Position();
    float sx = w.x < 0 ? -1.0f : 1.0f;
    float sy = w.y < 0 ? -1.0f : 1.0f;
    // A builder at (-3, 2, 40) gets its blast centre at (-4, 3, 41).
    body->AddExplosionForce(1000, w + Vec3{sx, sy, 1}, 10, 0, qf::ForceMode::Force);
  }
}

void ShapeGenerator::ChangeShapeTo(const Shape* newShape) {
  shape = newShape;
  StartTask([](ShapeGenerator* self) -> qf::FrameTask {
    // The component comes in as a parameter, not a capture: the coroutine's frame keeps its
    // parameters across the wait, while the lambda object is gone once this statement ends.
    co_await qf::EndOfFrame();
    self->DestroyAllChilds();
    self->Generate();
  }(this));
}

void ShapeGenerator::DestroyAllChilds() {
  SceneObject& o = Object();
  for (int i = 0; i < o.ChildCount(); ++i) GetEngine().Destroy(&o.Child(i));
}

void ShapeGenerator::Generate() {
  if (!shape) return;
  qf::Engine& engine = GetEngine();
  if (shape->type == Shape::Type::Custom) {
    if (!shape->prefabShape) return;
    SceneObject& copy = engine.Spawn(*shape->prefabShape, &Object());
    copy.transform.SetPosition(copy.transform.Position() + shape->offset);
    // Read after the offset is added, and in local space, because GoTo measures its distance to
    // the target in local space.
    customCopyPosition_ = copy.transform.LocalPosition();
    return;
  }
  positions.clear();
  if (!prefabCube) return;
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 5; ++c) {
      if (!shape->Cell(r, c)) continue;
      Vec3 p = Shape::CellPosition(r, c);
      positions.push_back(p);
      SceneObject& cube = engine.Spawn(*prefabCube, &Object());
      cube.transform.SetLocalPosition(p);
    }
  }
}

void ShapeGenerator::Explode() { ExplodeChildren(Object()); }

void ShapeGenerator::Revive() {
  SceneObject& o = Object();
  for (int i = 0; i < o.ChildCount(); ++i) {
    SceneObject& child = o.Child(i);
    if (auto* body = child.GetComponent<qf::RigidBody>()) {
      // The body stays on the child, so a later ExplodeChildren finds it and adds no second one.
      body->SetUseGravity(false);
      body->Sleep();
    }
    // A custom shape's copy goes back to where it was built, never to a stale grid position.
    bool custom = shape && shape->type == Shape::Type::Custom;
    if (custom) {
      if (i == 0 && customCopyPosition_) StartTask(GoTo(Ref<SceneObject>(child), *customCopyPosition_));
    } else if (i < static_cast<int>(positions.size())) {
      StartTask(GoTo(Ref<SceneObject>(child), positions[i]));
    }
  }
}

qf::FrameTask ShapeGenerator::GoTo(Ref<SceneObject> objectToMove, Vec3 pos) {
  co_await qf::NextFixedStep();
  // The handle is looked up again on every step, so the task ends by itself once the object is
  // gone.
  while (SceneObject* o = objectToMove.Get()) {
    Vec3 l = o->transform.LocalPosition();
    o->transform.SetPosition(o->transform.Position() + (pos - l) * (GetEngine().FixedDeltaTime() * 10));
    if (qf::Distance(o->transform.LocalPosition(), pos) < 0.1f) {
      o->transform.SetLocalPosition(pos);
      co_return;
    }
    co_await qf::NextFixedStep();
  }
}

}  // namespace game
