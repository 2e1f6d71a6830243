#include "gameplay/QuadrantControls.h"

#include "course/Group.h"
#include "course/GroupsSpawner.h"
#include "course/WallGenerator.h"
#include "gameplay/GameManager.h"
#include "gameplay/Movement.h"
#include "gameplay/Player.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/input/Input.h"
#include "menus/ScreenManager.h"
#include "menus/Tab.h"
#include "platform/ui/Button.h"
#include "platform/ui/InputField.h"
#include "platform/ui/UiSystem.h"

using qf::Key;

QuadrantControls::~QuadrantControls() = default;

void QuadrantControls::Press(int slot) {
  if (qf::Button* b = buttons[slot].Get(); b && b->IsLive()) b->Click();
}

void QuadrantControls::OnUpdate() {
  struct Binding {
    Key a, b;
    int slot;
  };
  static constexpr Binding kKeys[] = {{Key::Q, Key::Keypad7, 2}, {Key::W, Key::Keypad9, 3},
                                      {Key::A, Key::Keypad1, 0}, {Key::S, Key::Keypad3, 1}};
  for (const Binding& k : kKeys) {
    if (qf::Input::KeyReleased(k.a) || qf::Input::KeyReleased(k.b)) Press(k.slot);
  }
  bool startKey = qf::Input::KeyReleased(Key::Return) || qf::Input::KeyReleased(Key::Space);
  // Without a script nothing else would press PLAY: the bot starts its runs itself.
  bool botStarts = autoplay && autoplayStartsRuns && ScreenManager::screensAreReady;
  if ((startKey || botStarts) && MayStartRun()) startTab->Object().GetComponent<qf::Button>()->Click();
  if (autoplay) Autoplay();
}

bool QuadrantControls::MayStartRun() const {
  Tab* tab = startTab.Get();
  GameManager* gm = GameManager::instance.Get();
  if (!tab || !tab->Active() || !gm || gm->RunStarted() || qf::InputField::Focused()) return false;
  qf::Button* button = tab->Object().GetComponent<qf::Button>();
  if (!button || !button->IsLive() || !button->interactable) return false;
  if (ScreenManager* screens = gm->screenManager.Get(); screens && screens->PopUpShown()) return false;
  std::string why;
  qf::UiSystem* ui = qf::UiSystem::Of(GetEngine());
  return ui && ui->PressPoint(tab->Object(), why).has_value();
}

void QuadrantControls::Autoplay() {
  GameManager* gm = GameManager::instance.Get();
  Player* player = gm ? gm->player.Get() : nullptr;
  GroupsSpawner* spawner = GroupsSpawner::instance.Get();
  if (!GameManager::gameIsRunning || !player || !spawner || !player->Object().GetComponent<Movement>()) return;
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
