/*
 * Lays the children out on an arc and turns the whole object so that one of them stands at the
 * top. Each update places the children if needed, notes a press, turns the wheel while a drag
 * lasts, and on release picks a stop and starts a Snap task towards it. currentAngle is the angle
 * last settled on, not the one seen: it stays put during a drag, and once a stop is chosen
 * GetCurrentItem names that item before the wheel arrives.
 */
#include "selection/ItemsBar.h"

#include <cmath>

#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/input/Input.h"
#include "platform/physics/PhysicsSystem.h"
#include "platform/ui/UiSystem.h"
#include "selection/Item.h"

namespace game {

qf::Vec3 ItemsBar::MousePos() const {
  qf::PhysicsSystem* physics = qf::PhysicsSystem::Current();
  if (!physics) return {};
  auto hit = physics->RayFromScreen(GetEngine(), qf::Input::PointerPosition());
  return hit ? hit->point : qf::Vec3{};
}

bool ItemsBar::PressIsDrag() const {
  const qf::UiSystem* ui = qf::UiSystem::Of(GetEngine());
  return ui && ui->PressIsDrag();
}

float ItemsBar::WheelAngle() const { return GetTransform().EulerAngles().z; }
void ItemsBar::SetWheelAngle(float a) { GetTransform().SetEulerAngles({0, 0, a}); }

Item* ItemsBar::GetItem(float angle) const {
  int i = static_cast<int>(angle / offsetBetweenChild);  // truncated toward zero
  const qf::SceneObject& o = Object();
  if (i < 0 || i > o.ChildCount() - 1) return nullptr;
  return o.Child(i).GetComponent<Item>();
}

// Picks the stop a release goes to: with items 10 apart, a wheel at 23 goes on to 30 for direction
// 1 and back to 20 for -1.
float ItemsBar::GetAngle(float angle, int dir) const {
  float q = angle / offsetBetweenChild;
  if (dir != -1) q = q + 1;
  return offsetBetweenChild * std::trunc(q);
}

qf::Vec2 ItemsBar::GetCirclePosition(qf::Vec2 center, float r, float angle, float zeroAngle) {
  float theta = (angle + zeroAngle) * 3.1415927f / 180;
  return {std::cos(theta) * r + center.x, std::sin(theta) * r + center.y};
}

void ItemsBar::RepositionChilds() {
  qf::SceneObject& o = Object();
  // Placed already unless the children changed (structure), the arc changed, or some code moved
  // an item since (its own stamp).
  bool same = placed_.structure == qf::SceneObject::StructureStamp() && placed_.radius == radius &&
              placed_.offset == offsetBetweenChild;
  for (int i = 0; same && i < o.ChildCount(); ++i) same = o.Child(i).transform.Stamp() <= placed_.stamp;
  if (same) return;
  for (int i = 0; i < o.ChildCount(); ++i) {
    float a = -(offsetBetweenChild * static_cast<float>(i));
    qf::Vec2 p = GetCirclePosition({0, 0}, radius, a, 90);
    o.Child(i).transform.SetLocalPosition({p.x, p.y, 0});
    o.Child(i).transform.SetLocalEulerAngles({0, 0, a});
  }
  // LastStamp is read after the writes above, so the placing itself does not count as a later move
  // in the next check.
  placed_ = {qf::SceneObject::StructureStamp(), qf::Transform::LastStamp(), radius, offsetBetweenChild};
}

void ItemsBar::OnUpdate() {
  RepositionChilds();
  // A press on a widget belongs to the interface, not to the wheel.
  if (qf::Input::PointerWentDown() && !qf::Input::PointerOnUi()) {
    if (pressBegan) pressBegan();
    qf::Vec3 p = MousePos();
    point = {p.x, p.y};
    mouseDown = true;
  }
  if (mouseDown) {
    qf::Vec3 p3 = MousePos();
    qf::Vec2 p{p3.x, p3.y};
    direction = p.x < point.x ? 1 : -1;
    // Measured from the press point, not from the last frame, so nothing adds up: 50 units away is
    // a 10 degree turn from currentAngle.
    float d = (point - p).Length();
    // A tap's small jitter leaves the wheel still: it follows a press once that is a drag.
    if (d > 0.5f && PressIsDrag()) SetWheelAngle(currentAngle + d * static_cast<float>(direction) * 0.2f);
  }
  if (mouseDown && qf::Input::PointerWentUp()) {
    mouseDown = false;
    float z = WheelAngle();
    float t = GetAngle(z, direction);
    qf::Vec3 p3 = MousePos();
    // Dragging back past the first item makes -4 read as 356, so t is 350 and, at 10 apart, the
    // index is 35; with fewer children there is no such item and the wheel returns to
    // currentAngle, as after a tap.
    if (GetItem(t) && PressIsDrag() && (qf::Vec2{p3.x, p3.y} - point).Length() > 0.5f) GoToAngle(t);
    else GoToAngle(currentAngle);
    if (released) released();
  }
}

void ItemsBar::GoToAngle(float targetAngle) {
  snap_.Stop();
  snap_ = StartTask(Snap(targetAngle));
  currentAngle = targetAngle;
}

qf::FrameTask ItemsBar::Snap(float targetAngle) {
  for (;;) {
    co_await qf::NextFixedStep();
    float c = WheelAngle();
    float delta = std::fmod(targetAngle - c, 360.0f);
    // Takes the short way round: from 356 to 0 the remainder is -356, which becomes 4.
    if (delta > 180) delta -= 360;
    if (delta <= -180) delta += 360;
    SetWheelAngle(c + delta * GetEngine().FixedDeltaTime() * 10);
    // The plain difference, or its wrap: a target of 0 approached from just below 360 ends too.
    float plain = std::fabs(targetAngle - c);
    if (plain < 0.1f || std::fabs(plain - 360) < 0.1f) co_return;
  }
}

void ItemsBar::SetAngle(float angle) {
  currentAngle = angle;
  SetWheelAngle(angle);
}

}  // namespace game
