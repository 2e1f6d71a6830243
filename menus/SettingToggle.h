#pragma once
// A toggle of the settings screen over one stored setting, shown as the sound toggles are (white,
// or grey with a strike-through line): TAP ZONES (whether a run is steered by tapping the
// screen's quarters instead of the quadrant buttons) and MOTION (the shake, kick, flash and sweeps;
// off stores "ReduceMotion"). It tells `changed` of each click, and handles its button's clicks
// itself.

#include <functional>
#include <string>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"

namespace qf {
class Image;
}  // namespace qf

namespace game {

class SettingToggle : public qf::Component {
 public:
  qf::Color inActiveColor{0.5f, 0.5f, 0.5f, 1};
  // The stored setting (0 or 1, 0 until switched) and whether 1 means the toggle is on.
  std::string key;
  bool storedMeansOn = true;
  // Wired by the scene to what the setting changes.
  std::function<void(bool on)> changed;

  // Whether the stored setting is 1.
  static bool Stored(const std::string& key);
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
