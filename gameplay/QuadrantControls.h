#pragma once
// The four quadrant buttons' other hands: the keyboard (Q, W, A, S and keypad 7, 9, 1, 3 for
// left-up, right-up, left-down, right-down) and the autoplay bot, which presses the button of the
// true wall of the nearest group ahead a few frames after that group is laid out. Both press the
// on-screen buttons, so a press looks the same in the trace whoever made it.
// In flight the arrow keys (and the pad's D-pad) move to the quadrant beside or above the one
// steered for, two together to the one across; a pad's left shoulder and trigger are left-up and
// left-down, the right ones right-up and right-down, and its left stick picks the quadrant it points
// at. Return or Space on the main tab (where the focus rests) does what clicking it does.

#include <array>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"

namespace qf {
class Button;
class SceneObject;
}  // namespace qf

namespace game {

class GameManager;
class GroupsSpawner;
class Tab;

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
  // Handed down by the scene: the controller whose avatar the keys and the bot steer, and the
  // course whose groups the bot reads.
  qf::Ref<GameManager> gameManager;
  qf::Ref<GroupsSpawner> groupsSpawner;

  ~QuadrantControls() override;

 protected:
  void OnStart() override;
  void OnUpdate() override;

 private:
  void Press(int slot);
  // A run is on and the avatar flies: the arrows steer rather than move the focus.
  bool Flying() const;
  // The slot steered for last; at a run's start, the true slot of the group ahead.
  int CurrentSlot() const;
  void Steer();
  void StartKeys();
  // Whether the focus is where Return starts a run: on the main tab, or nowhere.
  bool FocusOnStartTab() const;
  qf::SceneObject* FocusedObject() const;
  // Where a click on PLAY could start a run: the main screen shown with no pop-up over it, no run
  // on, no name being typed, and PLAY itself in reach of a press.
  bool MayStartRun() const;
  void Autoplay();
  int seenGroup_ = 0;       // the number of the group the bot is looking at
  long long seenFrame_ = 0;
  int pressedGroup_ = 0;
  int lastSlot_ = -1;
  int stickSlot_ = -1;  // the quadrant the stick points at, -1 at rest
};

}  // namespace game
