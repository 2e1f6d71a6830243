#pragma once
// One tab of the menu's tab bar: clicking an inactive tab makes it the only active one, fades its
// mark, moves the highlight under it and switches the screen; clicking the active main tab starts
// a run.

#include <functional>
#include <string>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "selection/MenuTab.h"

namespace qf {
class Image;
}  // namespace qf

namespace game {

class CircularBar;
class ScreenManager;
class TabsAnimationManager;

class Tab : public MenuTab {
 public:
  // Process-wide: the tabs started since the list was last replaced, in start order.
  static inline std::vector<qf::Ref<Tab>> tabs;

  bool active = false;
  std::string name;
  qf::Ref<qf::Image> activeImage;
  // The shape wheel, whose item shown is taken when another tab is clicked.
  qf::Ref<CircularBar> circularBar;
  // Raised when the active main tab is clicked again: the scene wires it to the run's start.
  std::function<void()> runRequested;
  // Handed down by the scene: the screens a click switches and the highlight that follows it.
  qf::Ref<ScreenManager> screenManager;
  qf::Ref<TabsAnimationManager> highlight;

  bool Active() const { return active; }
  void SetActive(bool value);
  void OnClick() override;
  bool OpensSelector() const override;

 protected:
  void OnStart() override;

 private:
  qf::FrameTask ActiveAnimation(bool value);
};

}  // namespace game
