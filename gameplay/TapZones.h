#pragma once
// The quadrant buttons as tap zones: switched on, each button takes its quarter of the screen
// (left-down the lower left one, and so on), drawn as nothing, so a tap anywhere steers there and
// no plate lies over the course; switched off, the buttons go back to their places. The buttons
// stay the buttons: the keys, the pad and the bot press them as before.

#include <array>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"
#include "platform/ui/Placement.h"

namespace qf {
class Button;
}  // namespace qf

namespace game {

class TapZones : public qf::Component {
 public:
  // The settings store's key of the player's choice (1: the quarters steer).
  static constexpr const char* kStoreKey = "TapZones";
  // By slot: left-down, right-down, left-up, right-up; each with a Placement.
  std::array<qf::Ref<qf::Button>, 4> buttons;

  void SetOn(bool on);
  bool On() const { return on_; }

 protected:
  void OnStart() override;

 private:
  bool on_ = false;
  bool taken_ = false;  // the buttons' own spots and colours are kept below
  struct Kept {
    qf::Placement::Spot tall, wide;
    qf::Color color;
  };
  std::array<Kept, 4> kept_{};
};

}  // namespace game
