#pragma once
// Moves the menu layer: the screens and tab bar slide in at scene start and out when a run
// starts; single screens pop in and out by scale over a dimming background; the shape selector
// rises and sinks; a tab switch tells of the screen chosen.

#include <string_view>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"
#include "platform/render/Material.h"
#include "run/Names.h"

namespace qf {
class Image;
class RectTransform;
}  // namespace qf

namespace game {

class CircularBar;
class RegisterPopup;

class ScreenManager : public qf::Component {
 public:
  static inline bool screensAreReady = false;

  qf::Ref<qf::RectTransform> screensRT;
  qf::Ref<qf::RectTransform> registeringMenueRT;
  qf::Ref<RegisterPopup> registerPopup;  // the component of that screen
  qf::Ref<qf::RectTransform> tabsMenueRT;
  qf::Ref<qf::Image> background;
  qf::MaterialRef playerMat;
  qf::Ref<CircularBar> circularBar;
  // Handed down by the scene: a run has ended with a reload since the program started.
  bool gameRestarted = false;
  static constexpr std::string_view mainMenue = ScreenName(MenuScreen::Main);
  static constexpr std::string_view playerSelectorMenue = ScreenName(MenuScreen::PlayerSelector);
  static constexpr std::string_view settingsMenue = ScreenName(MenuScreen::Settings);

  // A tab chose its screen: tells of it (ScreenChosen) and clicks.
  void TabClicked(std::string_view clickedTabName);
  // The menu has slid in and no run has sent it away: this scene's screensAreReady.
  bool ScreensReady() const { return ready_; }
  // Whether a screen popped in over the menu (registration, leaderboard, revive) still shows.
  bool PopUpShown() const;
  void ShowScreen(qf::RectTransform* screen);
  void HideScreen(qf::RectTransform* screen);
  void ShowWithoutAnimation(qf::RectTransform* screen);
  void CloseWithoutAnimation(qf::RectTransform* screen);
  void ShowBackground();
  void HideBackground();
  // A pop-up with the dimming background behind it, in and out together.
  void ShowPopUp(qf::RectTransform* screen);
  void HidePopUp(qf::RectTransform* screen);
  void Show();
  void Hide();
  void ShowCircularBar();
  void HideCircularBar();

 protected:
  void OnStart() override;

 private:
  qf::FrameTask ShowSlide();
  qf::FrameTask HideSlide();
  qf::FrameTask Pop(qf::Ref<qf::RectTransform> screen, bool in);
  qf::FrameTask Fade(bool in);
  qf::FrameTask Raise();
  qf::FrameTask Lower();
  // A hide ends a show slide still under way: pulling both ways, the menu would stop halfway.
  bool hideRequested_ = false;
  bool ready_ = false;
  // Every screen shown by a pop, in or out, with its one pop under way: a new one replaces it.
  struct PopUp {
    qf::Ref<qf::RectTransform> screen;
    qf::TaskHandle pop;
  };
  PopUp* PopUpOf(const qf::RectTransform* screen);
  std::vector<PopUp> popUps_;
  qf::TaskHandle fade_;  // the dimming background's one fade, in or out
  // The wheel's one motion, up or down: a new one replaces it, so the two never pull at once.
  qf::TaskHandle wheelMotion_;
  bool wheelRising_ = false;
};

}  // namespace game
