#pragma once
// The shape wheel: its children are the items, laid out on an arc; a drag turns it and the
// release snaps it to the next item in the drag's direction. The item at the top is current.

#include <cstdint>
#include <functional>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"

namespace game {

class Item;

class ItemsBar : public qf::Component {
 public:
  float radius = 100;
  float offsetBetweenChild = 10;
  // Told when a press begins and after every release: the selection bar hooks them.
  std::function<void()> pressBegan;
  std::function<void()> released;
  qf::Vec2 point{0, 0};
  bool mouseDown = false;
  int direction = 1;
  float currentAngle = 0;
  bool showed = false;

  // The world point under the pointer on the first collider hit; (0, 0, 0) when none.
  qf::Vec3 MousePos() const;
  Item* GetCurrentItem() const { return GetItem(currentAngle); }
  Item* GetItem(float angle) const;
  void GoToAngle(float targetAngle);
  void SetAngle(float angle);

  // The wheel angle as the transform reads it back, in [0, 360).
  float WheelAngle() const;
  // Whether the press under way (or released this frame) has moved past the drag threshold: only
  // such a press turns the wheel, and none of them is a tap on an item.
  bool PressIsDrag() const;

 protected:
  void OnUpdate() override;

 private:
  float GetAngle(float angle, int direction) const;
  void RepositionChilds();
  qf::TaskHandle snap_;  // the one snap under way, replaced by the next
  static qf::Vec2 GetCirclePosition(qf::Vec2 center, float radius, float angle, float zeroAngle);
  static float ToRadian(float degrees) { return degrees * 3.1415927f / 180; }
  static float ToDegrees(float radians) { return radians * 180 / 3.1415927f; }
  void SetWheelAngle(float a);
  qf::FrameTask Snap(float targetAngle);

  // What the items were last placed from: while none of it changed, placing them again would
  // write the same values.
  struct Placed {
    uint64_t structure = ~0ull;
    uint64_t stamp = 0;  // the newest transform stamp after placing
    float radius = 0, offset = 0;
  };
  Placed placed_;
};

}  // namespace game
