#pragma once
// The shape selector: keeps the chosen item in the settings store, shows the current item's
// condition under the wheel, and turns taps on previews into a turn of the wheel or a selection.

#include <functional>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"

namespace qf {
class SceneObject;
class Text;
enum class Key;
}  // namespace qf

namespace game {

class Item;
class ItemsBar;
class MenuTab;
class Player;

class CircularBar : public qf::Component {
 public:
  qf::Ref<ItemsBar> itemsBar;
  qf::Ref<qf::SceneObject> hightlightObject;
  qf::Ref<qf::Text> itemDescriptionText;
  qf::Ref<MenuTab> playerMenueTab;
  bool showed = false;
  // Handed down by the controller: the avatar, which takes a selected item's shape at once.
  qf::Ref<Player> player;
  // Raised after a selection is stored: the scene wires it to the controller, which hands
  // control back from the selector to the avatar. Nothing is selected while it is unwired.
  std::function<void()> itemSelected;
  bool isSwitching = false;
  // The width-to-height ratio of the menu's reference screen (0: none). On a screen narrower than
  // that the menu's widgets shrink with its width, and so does the wheel, about its top item, so
  // that the items beside it stay on screen and the item stays in its highlight.
  float fitAspect = 0;

  // The wheel's item at the stored position; a stored position off the wheel reads as the first.
  Item* SelectedItem() const;
  void SetSelectedItem(Item* value);
  void SelectItem(Item* item);
  void Switching();
  void Switched();

  // While the wheel is up, Left and Right turn it by one item, and Return or Space selects the front
  // item while the focus is on the selector's tab (where it is on arriving) or nowhere.
  bool TakesKey(qf::Key key, const qf::SceneObject* focused) const;

 protected:
  void OnStart() override;
  void OnUpdate() override;

 private:
  void FitWheel();
  void WheelKeys();
  // What a tap on the front item does.
  void ChooseFront();
};

}  // namespace game
