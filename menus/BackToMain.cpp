#include "menus/BackToMain.h"

#include "menus/ScreenManager.h"
#include "menus/Tab.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/input/Input.h"
#include "platform/ui/Button.h"
#include "platform/ui/InputField.h"
#include "platform/ui/UiSystem.h"

namespace game {

void BackToMain::OnUpdate() {
  if (!qf::Input::KeyReleased(qf::Key::Escape)) return;
  Tab* tab = mainTab.Get();
  // The menu is in (it slides away as a run starts), with no pop-up over it.
  ScreenManager* screens = screenManager.Get();
  if (!tab || tab->Active() || !screens || !screens->ScreensReady() || screens->PopUpShown()) return;
  qf::Button* button = tab->Object().GetComponent<qf::Button>();
  if (!button || !button->IsLive() || !button->interactable) return;
  button->Click();
  qf::Input::TakeKey(qf::Key::Escape);
  // Back home, the focus rests on PLAY again.
  if (qf::UiSystem* ui = qf::UiSystem::Of(GetEngine())) ui->Focus().SetFocus(nullptr);
}

}  // namespace game
