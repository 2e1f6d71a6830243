#include "gameplay/QuadrantControls.h"

#include "avatar/Movement.h"
#include "avatar/Player.h"
#include "course/Group.h"
#include "course/GroupsSpawner.h"
#include "course/WallGenerator.h"
#include "gameplay/GameManager.h"
#include "menus/ScreenManager.h"
#include "menus/Tab.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/input/Input.h"
#include "platform/ui/Button.h"
#include "platform/ui/InputField.h"
#include "platform/ui/UiSystem.h"

namespace game {

using qf::Key;

QuadrantControls::~QuadrantControls() = default;

// `slot` indexes the array unchecked, so it must be 0 to 3. An absent or dead button makes the
// press do nothing, and lastSlot_ then keeps its old value.
void QuadrantControls::Press(int slot) {
  if (qf::Button* b = buttons[slot].Get(); b && b->IsLive()) b->Click();
}

void QuadrantControls::OnStart() {
  for (int slot = 0; slot < 4; ++slot) {
    qf::Button* b = buttons[slot].Get();
    if (!b) continue;
    // Steering keys go straight to a quadrant; a focus ring on these buttons would only be in the way.
    b->focusable = false;
    // Every press counts, whoever made it (a tap, a key, the bot), so the arrows move from there.
    b->AddClickHandler([this, slot] { lastSlot_ = slot; }, this);
  }
  qf::UiSystem* ui = qf::UiSystem::Of(GetEngine());
  if (!ui) return;
  if (Tab* tab = startTab.Get()) ui->Focus().SetDefault(&tab->Object());
  // The answer is worked out when the claim is asked, not here, so the same arrow key is claimed
  // in flight and left alone outside it.
  ui->Focus().AddClaim(
      [this](Key k, qf::SceneObject*) {
        bool arrow = k == Key::Left || k == Key::Right || k == Key::Up || k == Key::Down;
        bool start = k == Key::Return || k == Key::Space;
        return (arrow && Flying()) || (start && FocusOnStartTab());
      },
      this);
}

qf::SceneObject* QuadrantControls::FocusedObject() const {
  qf::UiSystem* ui = qf::UiSystem::Of(GetEngine());
  return ui ? ui->Focus().Focused() : nullptr;
}

// No focus at all counts as resting on the tab, even when startTab is empty.
bool QuadrantControls::FocusOnStartTab() const {
  qf::SceneObject* focused = FocusedObject();
  Tab* tab = startTab.Get();
  return !focused || (tab && focused == &tab->Object());
}

bool QuadrantControls::Flying() const {
  GameManager* gm = gameManager.Get();
  Player* player = gm ? gm->player.Get() : nullptr;
  // Only a run gives the avatar a Movement.
  return player && player->Object().GetComponent<Movement>();
}

int QuadrantControls::CurrentSlot() const {
  if (lastSlot_ >= 0) return lastSlot_;
  GameManager* gm = gameManager.Get();
  Player* player = gm ? gm->player.Get() : nullptr;
  GroupsSpawner* spawner = groupsSpawner.Get();
  if (!player || !spawner) return 0;
  float z = player->GetTransform().Position().z;
  const Group* nearest = nullptr;
  const qf::SceneObject& course = spawner->Object();
  for (int i = 0; i < course.ChildCount(); ++i) {
    const Group* g = course.Child(i).GetComponent<Group>();
    if (!g || g->GetTransform().Position().z <= z) continue;
    if (!nearest || g->GetTransform().Position().z < nearest->GetTransform().Position().z) nearest = g;
  }
  return nearest ? nearest->TrueSlot() : 0;
}

// The pad's buttons and stick are read before the Flying test, so they press outside a run too;
// the arrows work only in flight.
void QuadrantControls::Steer() {
  using qf::Input;
  using qf::PadButton;
  // Shoulders and triggers: one button a quadrant.
  struct PadBinding {
    PadButton button;
    int slot;
  };
  static constexpr PadBinding kPad[] = {{PadButton::LeftShoulder, 2}, {PadButton::RightShoulder, 3},
                                        {PadButton::LeftTrigger, 0}, {PadButton::RightTrigger, 1}};
  for (const PadBinding& p : kPad) {
    if (Input::PadWentDown(p.button)) Press(p.slot);
  }
  // The stick: the quadrant of its direction, once each time it comes to point at another one.
  qf::Vec2 s = Input::Stick();
  float length = s.Length();
  // Between 0.3 and 0.5 nothing changes, so a stick wavering near one limit does not press again.
  // A push to 0.6, a drop to 0.4 and a return to 0.6 in one quadrant give one press; only a drop
  // below 0.3 lets that quadrant be pressed twice running.
  if (length < 0.3f) {
    stickSlot_ = -1;
  } else if (length > 0.5f && s.x != 0 && s.y != 0) {
    // A stick at (0.5, -0.6) gives 1 + 0, slot 1. A stick exactly on an axis belongs to no
    // quadrant and was left out above.
    int slot = (s.x > 0 ? 1 : 0) + (s.y > 0 ? 2 : 0);
    if (slot != stickSlot_) Press(slot);
    stickSlot_ = slot;
  }
  if (!Flying()) return;
  // Arrows: a column or a row; two pressed together (a D-pad's diagonal) the quadrant between.
  bool left = Input::KeyWentDown(Key::Left), right = Input::KeyWentDown(Key::Right);
  bool up = Input::KeyWentDown(Key::Up), down = Input::KeyWentDown(Key::Down);
  if (!(left || right || up || down)) return;
  // When opposite keys go down in the same frame, left wins over right and up over down.
  int dx = left ? -1 : right ? 1 : 0;
  int dy = up ? 1 : down ? -1 : 0;
  // An axis with no new press takes a key already held, so holding Up and then pressing Right
  // still reaches the diagonal.
  if (dx == 0) dx = Input::KeyHeld(Key::Left) ? -1 : Input::KeyHeld(Key::Right) ? 1 : 0;
  if (dy == 0) dy = Input::KeyHeld(Key::Up) ? 1 : Input::KeyHeld(Key::Down) ? -1 : 0;
  int slot = CurrentSlot();
  // An axis without a direction keeps its part of the current slot. From slot 2, Right alone gives
  // column 1 and row 1, slot 3; Right with Down gives slot 1.
  int column = dx == 0 ? slot % 2 : (dx > 0 ? 1 : 0);
  int row = dy == 0 ? slot / 2 : (dy > 0 ? 1 : 0);
  Press(column + 2 * row);
}

void QuadrantControls::StartKeys() {
  bool startKey = qf::Input::KeyReleased(Key::Return) || qf::Input::KeyReleased(Key::Space);
  // Without a script nothing else would press PLAY: the bot starts its runs itself.
  GameManager* gm = gameManager.Get();
  ScreenManager* screens = gm ? gm->screenManager.Get() : nullptr;
  bool botStarts = autoplay && autoplayStartsRuns && screens && screens->ScreensReady();
  if (!(startKey && FocusOnStartTab()) && !botStarts) return;
  Tab* tab = startTab.Get();
  qf::Button* button = tab ? tab->Object().GetComponent<qf::Button>() : nullptr;
  if (!button) return;
  // The focus moved onto the main tab while another screen shows: the key opens the main screen.
  // (Resting there, where it is before any move, it leaves the key to the rules below.)
  qf::UiSystem* ui = qf::UiSystem::Of(GetEngine());
  if (startKey && ui && ui->Focus().Moved() && FocusedObject() == &tab->Object() && !tab->Active() &&
      button->interactable && !qf::InputField::Focused()) {
    button->Click();
    return;
  }
  if (MayStartRun()) button->Click();
}

void QuadrantControls::OnUpdate() {
  struct Binding {
    Key a, b;
    int slot;
  };
  static constexpr Binding kKeys[] = {{Key::Q, Key::Keypad7, 2}, {Key::W, Key::Keypad9, 3},
                                      {Key::A, Key::Keypad1, 0}, {Key::S, Key::Keypad3, 1}};
  // Letters typed into a name never steer, whatever the frame's order let through.
  const bool typing = qf::InputField::Focused() != nullptr;
  for (const Binding& k : kKeys) {
    if (!typing && (qf::Input::KeyReleased(k.a) || qf::Input::KeyReleased(k.b))) Press(k.slot);
  }
  Steer();
  StartKeys();
  if (autoplay) Autoplay();
}

bool QuadrantControls::MayStartRun() const {
  Tab* tab = startTab.Get();
  GameManager* gm = gameManager.Get();
  if (!tab || !tab->Active() || !gm || gm->RunStarted() || qf::InputField::Focused()) return false;
  qf::Button* button = tab->Object().GetComponent<qf::Button>();
  if (!button || !button->IsLive() || !button->interactable) return false;
  if (ScreenManager* screens = gm->screenManager.Get(); screens && screens->PopUpShown()) return false;
  std::string why;
  qf::UiSystem* ui = qf::UiSystem::Of(GetEngine());
  return ui && ui->PressPoint(tab->Object(), why).has_value();
}

void QuadrantControls::Autoplay() {
  GameManager* gm = gameManager.Get();
  Player* player = gm ? gm->player.Get() : nullptr;
  GroupsSpawner* spawner = groupsSpawner.Get();
  if (!player || !spawner || !player->Object().GetComponent<Movement>()) return;
  float z = player->GetTransform().Position().z;
  Group* nearest = nullptr;
  const qf::SceneObject& course = spawner->Object();
  for (int i = 0; i < course.ChildCount(); ++i) {
    Group* g = course.Child(i).GetComponent<Group>();
    if (!g || !g->walls[0] || g->GetTransform().Position().z <= z) continue;
    if (!nearest || g->GetTransform().Position().z < nearest->GetTransform().Position().z) nearest = g;
  }
  if (!nearest || nearest->Num() == pressedGroup_) return;
  long long frame = GetEngine().FrameCount();
  if (nearest->Num() != seenGroup_) {
    seenGroup_ = nearest->Num();
    seenFrame_ = frame;
  }
  if (frame - seenFrame_ < autoplayDelayFrames) return;
  pressedGroup_ = nearest->Num();
  Press(nearest->TrueSlot());
}

}  // namespace game
