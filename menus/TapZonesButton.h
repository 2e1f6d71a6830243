#pragma once
// The tap-zones toggle on the settings screen: whether a run is steered by tapping the screen's
// quarters instead of the quadrant buttons, for those who would rather see the whole course. Its
// state is the stored "TapZones" (off until switched on); it shows it as the sound toggles do
// (white, or grey with a strike-through line) and tells `changed` of each click. It handles its
// button's clicks itself.

#include <functional>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"

namespace qf {
class Image;
}  // namespace qf

namespace game {

class TapZonesButton : public qf::Component {
 public:
  qf::Color inActiveColor{0.5f, 0.5f, 0.5f, 1};
  // Wired by the scene to the quadrant buttons.
  std::function<void(bool)> changed;

  static bool Stored();
  void OnClick();

 protected:
  void OnStart() override;

 private:
  void Show(bool on);
  qf::Ref<qf::Image> image;
  qf::Ref<qf::Image> lineImage;  // on the first child: the strike-through line
  bool on_ = false;
};

}  // namespace game
