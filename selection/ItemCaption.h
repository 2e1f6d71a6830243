#pragma once
// What the shape selector shows of the wheel's front item besides its condition (CircularBar's
// description): the shape's name, dimmed while the shape is locked, and a mark on the highlight,
// the lock while it is locked and the check while it is the chosen one. It follows the front item
// as the wheel turns, while the wheel is up.

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"

namespace qf {
class SceneObject;
class Text;
}  // namespace qf

namespace game {

class CircularBar;
class Item;

class ItemCaption : public qf::Component {
 public:
  qf::Ref<CircularBar> circularBar;
  qf::Ref<qf::Text> nameText;
  qf::Ref<qf::SceneObject> chosenMark;
  qf::Ref<qf::SceneObject> lockMark;
  qf::Color color{1, 1, 1, 1};
  qf::Color lockedColor{1, 1, 1, 0.6f};

 protected:
  void OnUpdate() override;

 private:
  void Show(const Item* item, bool chosen, bool available);
  // What was shown last: nothing is written while it stays the same.
  const Item* item_ = nullptr;
  bool chosen_ = false, available_ = false;
};

}  // namespace game
