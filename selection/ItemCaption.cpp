/*
 * Shows the front item's name and its chosen or locked mark while the selector is up. Each update
 * compares item, choice and availability with what was last shown, and Show rewrites the widgets
 * only when one of them differs.
 */
#include "selection/ItemCaption.h"

#include <string>

#include "course/Shape.h"
#include "platform/core/SceneObject.h"
#include "platform/ui/Text.h"
#include "selection/CircularBar.h"
#include "selection/Item.h"
#include "selection/ItemsBar.h"

namespace game {

void ItemCaption::OnUpdate() {
  CircularBar* bar = circularBar.Get();
  ItemsBar* wheel = bar ? bar->itemsBar.Get() : nullptr;
  if (!wheel || !bar->showed) return;
  const Item* item = wheel->GetCurrentItem();
  const bool chosen = item && item == bar->SelectedItem();
  const bool available = item && item->Available();
  // All three are compared because choosing the front item changes its mark without turning the
  // wheel.
  if (item == item_ && chosen == chosen_ && available == available_) return;
  Show(item, chosen, available);
}

void ItemCaption::Show(const Item* item, bool chosen, bool available) {
  item_ = item;
  chosen_ = chosen;
  available_ = available;
  if (qf::Text* t = nameText.Get()) {
    std::string name = item ? ShapeName(item->shape()) : std::string();
    for (char& c : name) {
      // Only the letters a to z are raised; other bytes, such as those of accented letters in
      // UTF-8, pass unchanged.
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    t->SetText(name);
    t->color = available ? color : lockedColor;
  }
  if (qf::SceneObject* mark = chosenMark.Get()) mark->SetActive(item && chosen);
  // With no item, available is false too, so the item test is what keeps the lock hidden.
  if (qf::SceneObject* mark = lockMark.Get()) mark->SetActive(item && !available);
}

}  // namespace game
