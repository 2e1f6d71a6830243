#pragma once
// Pauses a run, on the controller object: Escape, P, the Pause key or a gamepad's Start, and the
// window losing the focus or being minimised stop the game time and show the pause screen with
// the run's score; the same keys or its Resume button count the player back in (3, 2, 1) before
// the game time runs again. Outside a run (the menus, a game over, an advert on the screen)
// nothing pauses; over the revive offer only losing the window does, and play goes on at once
// when it is resumed. A minimised window still holds the music.

#include <string>
#include <string_view>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"

namespace qf {
class SceneObject;
class Text;
}  // namespace qf

namespace game {

class AdsManager;
class AudioManager;
class GameManager;
class ScoringManager;

class PauseManager : public qf::Component {
 public:
  enum class State { Running, Paused, Counting };

  qf::Ref<qf::SceneObject> pauseScreen;  // shown while paused
  qf::Ref<qf::Text> scoreText;           // on the pause screen
  qf::Ref<qf::SceneObject> countScreen;  // shown while counting back in
  qf::Ref<qf::Text> countText;
  // Seconds of the count back in; it shows the whole seconds left, rounded up.
  float countSeconds = 3;
  // Siblings on the controller when left empty.
  qf::Ref<GameManager> gameManager;
  qf::Ref<ScoringManager> scoringManager;
  qf::Ref<AudioManager> audioManager;
  qf::Ref<AdsManager> adsManager;

  State GetState() const { return state_; }
  // Whether a run is on that a pause may stop.
  bool RunIsPausable() const;
  // Pauses a pausable run; `reason` goes into the trace ("key", "focus", "minimised").
  void Pause(std::string_view reason);
  // From the pause screen: starts the count back in ("key" or "button").
  void Resume(std::string_view reason);

 protected:
  void OnCreate() override;
  void OnStart() override;
  void OnUpdate() override;

 private:
  // The avatar flies: the pause keys stop a run only then. The revive offer is no run in
  // progress (its keys are its buttons'); only losing the window holds its countdown.
  bool Flying() const;
  void ShowCount();
  void BackToPaused();
  void Continue();

  State state_ = State::Running;
  double countLeft_ = 0;
  int countShown_ = 0;
  std::string resumeReason_;
  bool musicHeld_ = false;
};

}  // namespace game
