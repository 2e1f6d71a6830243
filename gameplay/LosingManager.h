#pragma once
// What a wrong wall costs. The first of a run shatters every group and offers a revive; a
// watched advert brings the avatar back, a skip or the countdown's end ends the run. A wrong wall
// after a revive ends the run for good and reloads the game scene after a delay. It hears of the
// wrong wall as an event and tells of the offer, the revive and the run's end the same way.

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "run/RunState.h"

namespace qf {
class ParticleSystem;
class RectTransform;
class SceneObject;
class Text;
}  // namespace qf

namespace game {

class GameManager;
class GroupsSpawner;
class ReviveCounter;
class ScoringManager;
class ScreenManager;

class LosingManager : public qf::Component {
 public:
  float secondsAfterRelodeGame = 2;
  qf::Ref<qf::ParticleSystem> stars;
  qf::Ref<GroupsSpawner> groupsSpawner;
  qf::Ref<qf::RectTransform> reviveScreen;
  qf::Ref<ReviveCounter> reviveCounter;
  qf::Ref<qf::Text> reviveScoreText;
  // The run it ends; the controller hands down its own (its `revived` is the one revive's flag).
  RunStateRef run = std::make_shared<RunState>();
  qf::Ref<GameManager> gameManager;
  qf::Ref<ScoringManager> scoringManager;
  qf::Ref<ScreenManager> screenManager;

  void OnPassWrongWall();
  void SkipButtonPressed();
  void AdFinished();
  // Stores the scores and tells of the run's end; `lostForGood` on a wrong wall after the revive.
  void GameOver(bool lostForGood = false);
  void RestartGame();

  std::span<const qf::NamedMethod> Methods() const override;

 protected:
  void OnStart() override;

 private:
  void ReviveCounterFinished();
  void Explode();
  void ShowReviveScreen(bool show);
  qf::FrameTask Increase();
  qf::FrameTask ReviveStep();
};

}  // namespace game
