#pragma once
// The controller of the game scene, on the object tagged "GameController": counts the launch,
// spawns the avatar, starts a run, relays the quadrant buttons and owns the run's state, the
// process-wide flags and the view size that groups lay their walls out by.

#include <string>

#include "course/Shape.h"
#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"
#include "platform/core/Template.h"
#include "run/Names.h"
#include "run/RunState.h"

namespace qf {
class InputField;
class ParticleSystem;
}  // namespace qf

namespace game {

class CameraController;
class CircularBar;
class ScreenManager;
class GroupsSpawner;
class LevelsManager;
class Player;
class ScoringManager;

class GameManager : public qf::Component {
 public:
  // Process-wide: they survive reloads of the game scene.
  static inline qf::Ref<GameManager> instance;
  static inline bool gameRestarted = false;
  static inline bool gameIsRunning = false;
  static inline bool gameOver = false;

  bool tabClicked = false;
  const qf::Template* prefabPlayer = nullptr;
  qf::Ref<GroupsSpawner> groupsSpawner;
  qf::Ref<qf::InputField> settingsInputField;
  qf::Ref<qf::ParticleSystem> stars;
  qf::Ref<CircularBar> circularBar;
  // The shape the avatar flies when the scene has no selection bar to ask.
  const Shape* defaultShape = nullptr;
  qf::Ref<Player> player;
  qf::Ref<CameraController> cameraController;
  qf::Ref<ScoringManager> scoringManager;
  qf::Ref<LevelsManager> levelsManager;
  qf::Ref<ScreenManager> screenManager;
  // What the run is; the scene hands it to every part that keeps it up to date or reads it.
  RunStateRef run = std::make_shared<RunState>();

  static int GameOpenTimes();
  static void SetGameOpenTimes(int times);

  // Starts the scene's run; nothing while one is on (a scene holds one run: losing reloads it).
  void StartGame();
  // Starts a run on the daily course of `day` ("YYYY-MM-DD"): its groups come from the day's seed.
  void StartDaily(const std::string& day);
  bool RunStarted() const { return run->started; }
  void OnSelectItem();
  // Opening the selector raises the wheel and lifts the avatar away; leaving it brings the avatar
  // back, unless the wheel was up (a choice on it brings the avatar back itself).
  void OnScreenChosen(MenuScreen screen, bool wheelShown);
  void UpdateSettingsInputField();
  void ShowPlayer();
  void HidePlayer();
  void Generate();
  void LeftUpPressed();
  void RightUpPressed();
  void LeftDownPressed();
  void RightDownPressed();
  // Half the main camera's view at distance 50 at the course's field of view: (half width, half
  // height).
  static qf::Vec2 GetScreenSize();

  // The shape the avatar should take: the selection's, else the default.
  const Shape* SelectedShape() const;
  // Writes a pass's trace line, once the score has counted it.
  void TracePass(int num) const;

 protected:
  void OnCreate() override;
  void OnUpdate() override;

 private:
  qf::FrameTask SetPlayerPos();
  qf::FrameTask MovePlayer(float velocity, bool up);
  void Steer(qf::Vec2 direction);
};

}  // namespace game
