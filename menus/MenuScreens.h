#pragma once
// The menu's screens: the one a tab chooses (ScreenChosen) slides in from the side and the others
// are put away.

#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "run/Names.h"

namespace qf {
class RectTransform;
}  // namespace qf

namespace game {

class MenuScreens : public qf::Component {
 public:
  struct Screen {
    MenuScreen name;
    qf::Ref<qf::RectTransform> rect;
  };
  std::vector<Screen> screens;  // the first is shown at the start
  float slideSeconds = 0.25f;

  MenuScreen Shown() const { return shown_; }
  void ShowScreen(MenuScreen name);

 protected:
  void OnStart() override;

 private:
  qf::FrameTask Slide(qf::Ref<qf::RectTransform> rect, float from);
  MenuScreen shown_ = MenuScreen::Main;
  qf::TaskHandle slide_;  // the one slide under way, replaced by the next
};

}  // namespace game
