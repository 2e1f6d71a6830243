#pragma once
// The four quadrant buttons' other hands: the keyboard (Q, W, A, S and keypad 7, 9, 1, 3 for
// left-up, right-up, left-down, right-down) and the autoplay bot, which presses the button of the
// true wall of the nearest group ahead a few frames after that group is laid out. Both press the
// on-screen buttons, so a press looks the same in the trace whoever made it.

#include <array>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"

class Tab;

namespace qf {
class Button;
}

class QuadrantControls : public qf::Component {
 public:
  // By slot: left-down, right-down, left-up, right-up.
  std::array<qf::Ref<qf::Button>, 4> buttons;
  // The main tab: Return or Space does what clicking it does, where a click could start a run.
  qf::Ref<Tab> startTab;
  // Handed down by the scene from the game's settings (a script's `autoplay on|off` sets it too).
  bool autoplay = false;
  // The bot also presses PLAY (a run with no script to press it).
  bool autoplayStartsRuns = false;
  int autoplayDelayFrames = 3;

  ~QuadrantControls() override;

 protected:
  void OnUpdate() override;

 private:
  void Press(int slot);
  // Where a click on PLAY could start a run: the main screen shown with no pop-up over it, no run
  // on, no name being typed, and PLAY itself in reach of a press.
  bool MayStartRun() const;
  void Autoplay();
  int seenGroup_ = 0;       // the number of the group the bot is looking at
  long long seenFrame_ = 0;
  int pressedGroup_ = 0;
};
