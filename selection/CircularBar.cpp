/*
 * Turns pointer and key input on the shape wheel into a turn or a selection. Each update first
 * fits the wheel to the screen, then handles keys, then a pointer release. A tap on a side item
 * turns the wheel to it; a tap on the front item, like Return or Space, goes through ChooseFront,
 * which changes the avatar's shape, stores the position, raises itemSelected and clicks the player
 * tab. Switching and Switched bracket a turn, hiding the highlight and then showing it with the
 * new item's condition.
 */
#include "selection/CircularBar.h"

#include <algorithm>

#include "avatar/Player.h"
#include "platform/core/Camera.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/input/Input.h"
#include "platform/physics/BoxCollider.h"
#include "platform/physics/PhysicsSystem.h"
#include "platform/store/SettingsStore.h"
#include "platform/ui/Text.h"
#include "platform/ui/UiSystem.h"
#include "selection/Item.h"
#include "selection/ItemsBar.h"
#include "selection/MenuTab.h"

namespace game {

void CircularBar::OnStart() {
  // The wheel tells its bar about presses; it knows nothing more of the bar.
  if (ItemsBar* wheel = itemsBar.Get()) {
    // The wheel keeps these callbacks, so they hold a handle and look the bar up at each call;
    // with no bar they do nothing.
    qf::Ref<CircularBar> self(this);
    wheel->pressBegan = [self] {
      if (CircularBar* bar = self.Get()) bar->Switching();
    };
    wheel->released = [self] {
      if (CircularBar* bar = self.Get()) bar->Switched();
    };
  }
  if (qf::UiSystem* ui = qf::UiSystem::Of(GetEngine())) {
    // The focus system asks the same test that WheelKeys applies, so both agree on which keys
    // belong to the wheel.
    ui->Focus().AddClaim([this](qf::Key k, qf::SceneObject* focused) { return TakesKey(k, focused); }, this);
  }
}

// The arrows are taken wherever the focus is, but Return and Space are left to a focused widget
// other than the selector's tab.
bool CircularBar::TakesKey(qf::Key key, const qf::SceneObject* focused) const {
  if (!showed || !itemsBar) return false;
  if (key == qf::Key::Left || key == qf::Key::Right) return true;
  if (key != qf::Key::Return && key != qf::Key::Space) return false;
  if (!focused) return true;
  const MenuTab* own = focused->GetComponent<MenuTab>();
  return own && own->OpensSelector();
}

void CircularBar::WheelKeys() {
  qf::UiSystem* ui = qf::UiSystem::Of(GetEngine());
  const qf::SceneObject* focused = ui ? ui->Focus().Focused() : nullptr;
  ItemsBar* wheel = itemsBar.Get();
  if (!wheel || !showed) return;
  // Right brings the item on the right to the front, as a drag to the left does.
  int step = 0;
  if (qf::Input::KeyWentDown(qf::Key::Right) && TakesKey(qf::Key::Right, focused)) step = 1;
  if (qf::Input::KeyWentDown(qf::Key::Left) && TakesKey(qf::Key::Left, focused)) step = -1;
  if (step != 0) {
    float target = wheel->currentAngle + wheel->offsetBetweenChild * static_cast<float>(step);
    // Stops the wheel at its ends. With an offset of 30 and the wheel at 0, Left gives -30 and is
    // refused; Right gives 30 and needs an item at 45, half an offset further on.
    if (target >= 0 && wheel->GetItem(target + wheel->offsetBetweenChild * 0.5f)) {
      Switching();
      wheel->GoToAngle(target);
      // Must follow the turn, because it reads the wheel's current item for the description.
      Switched();
    }
    return;
  }
  for (qf::Key k : {qf::Key::Return, qf::Key::Space}) {
    if (qf::Input::KeyReleased(k) && TakesKey(k, focused)) {
      qf::Input::TakeKey(k);
      ChooseFront();
      return;
    }
  }
}

void CircularBar::ChooseFront() {
  ItemsBar* wheel = itemsBar.Get();
  Item* item = wheel ? wheel->GetCurrentItem() : nullptr;
  // A locked item can be brought to the front but not chosen; the selector then stays as it is.
  if (!item || !item->Available()) return;
  SelectItem(item);
  if (MenuTab* tab = playerMenueTab.Get()) tab->OnClick();
  // Back on the main screen the focus rests on PLAY again.
  if (qf::UiSystem* ui = qf::UiSystem::Of(GetEngine())) ui->Focus().SetFocus(nullptr);
}

Item* CircularBar::SelectedItem() const {
  ItemsBar* wheel = itemsBar.Get();
  if (!wheel || wheel->Object().ChildCount() == 0) return nullptr;
  int stored = qf::SettingsStore::Current().GetInt("SelectedShape");
  // An old or edited store may name a position the wheel no longer has.
  if (stored < 0 || stored >= wheel->Object().ChildCount()) stored = 0;
  return wheel->Object().Child(stored).GetComponent<Item>();
}

void CircularBar::SetSelectedItem(Item* value) {
  ItemsBar* wheel = itemsBar.Get();
  // The index is checked against the wheel, and availability on the child found there, so what
  // gets stored is a position that SelectedItem can read back.
  if (!value || !wheel || value->index < 0 || value->index >= wheel->Object().ChildCount()) return;
  Item* atIndex = wheel->Object().Child(value->index).GetComponent<Item>();
  if (atIndex && atIndex->Available()) qf::SettingsStore::Current().SetInt("SelectedShape", value->index);
}

void CircularBar::FitWheel() {
  ItemsBar* wheel = itemsBar.Get();
  qf::Camera* camera = GetEngine().MainCamera();
  if (!wheel || !camera || fitAspect <= 0) return;
  // Capped at 1, so a wide screen does not enlarge the wheel: a reference of 0.5 on a screen of
  // 0.4 gives 0.8.
  float f = std::min(1.0f, camera->Aspect() / fitAspect);
  qf::Transform& t = wheel->GetTransform();
  if (t.LocalScale().x == f) return;
  t.SetLocalScale({f, f, f});
  // Makes up for what the radius loses, keeping the top item in place: radius 10 at 0.8 reaches
  // only 8, so the wheel rises by 2.
  t.SetLocalPosition({0, wheel->radius * (1 - f), 0});
}

void CircularBar::OnUpdate() {
  FitWheel();
  WheelKeys();
  qf::PhysicsSystem* physics = qf::PhysicsSystem::Current();
  if (!physics || !qf::Input::PointerWentUp() || qf::Input::PointerOnUi()) return;
  ItemsBar* wheel = itemsBar.Get();
  // The release of a drag (the wheel turned, or the pointer wandered) is no tap on what it ends over.
  if (wheel && wheel->PressIsDrag()) return;
  auto hit = physics->RayFromScreen(GetEngine(), qf::Input::PointerPosition());
  if (!hit || !showed) return;
  // The collider hit belongs to a preview piece; the Item is looked for on its parent.
  qf::SceneObject* o = hit->object->Parent();
  Item* item = o ? o->GetComponent<Item>() : nullptr;
  if (!item || !wheel) return;
  if (item != wheel->GetCurrentItem()) {
    // Items stand one offset apart, so index 3 at an offset of 30 lies at 90. This tap only turns
    // the wheel; choosing takes another one on the item once it is in front.
    wheel->GoToAngle(wheel->offsetBetweenChild * static_cast<float>(item->index));
    return;
  }
  ChooseFront();
}

void CircularBar::SelectItem(Item* item) {
  if (!item || !itemSelected) return;
  if (Player* p = player.Get()) p->ChangeShapeTo(item->shape());
  SetSelectedItem(item);
  // Called last, so that the listener finds the avatar's shape changed and the selection already
  // stored.
  itemSelected();
}

void CircularBar::Switching() {
  if (qf::SceneObject* h = hightlightObject.Get()) h->SetActive(false);
  isSwitching = true;
}

void CircularBar::Switched() {
  if (qf::SceneObject* h = hightlightObject.Get()) h->SetActive(true);
  ItemsBar* wheel = itemsBar.Get();
  Item* item = wheel ? wheel->GetCurrentItem() : nullptr;
  if (item) {
    if (qf::Text* t = itemDescriptionText.Get()) {
      // Green for an item that may be chosen, red for a locked one.
      t->color = item->Available() ? qf::Color{0.5f, 1.5f, 0.5f, 2} : qf::Color{1.5f, 0.5f, 0.5f, 2};
      t->SetText(item->Condition());
    }
  }
  isSwitching = false;
}

}  // namespace game
