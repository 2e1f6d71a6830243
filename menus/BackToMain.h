#pragma once
// Escape (a pad's B) in the menu goes back to the main screen from the shape selector or the
// settings, as a click on the main tab would. Pop-ups close on their own (BackCloses) and a run
// leaves the key to its pause.

#include "platform/core/Component.h"
#include "platform/core/Handle.h"

namespace game {

class ScreenManager;
class Tab;

class BackToMain : public qf::Component {
 public:
  qf::Ref<Tab> mainTab;
  // Handed down by the scene: the menu, which must be in with no pop-up over it.
  qf::Ref<ScreenManager> screenManager;

 protected:
  void OnUpdate() override;
};

}  // namespace game
