/*
 * Takes a wrong wall from the hit to the restart. The first hit opens the revive screen and starts
 * the counter; AdFinished then resumes the run, while a skip or the counter's end calls GameOver
 * and RestartGame. Once revived is set, a hit goes straight to GameOver and a delayed restart.
 * GameOver must come before RestartGame, because it reads the score and the avatar's shape from
 * the scene that the restart replaces.
 */
#include "gameplay/LosingManager.h"

#include <string>

#include "course/Group.h"
#include "course/GroupsSpawner.h"
#include "gameplay/CameraController.h"
#include "gameplay/GameManager.h"
#include "gameplay/Movement.h"
#include "gameplay/Player.h"
#include "gameplay/ReviveCounter.h"
#include "menus/AudioManager.h"
#include "menus/ScreenManager.h"
#include "menus/Tab.h"
#include "platform/core/Camera.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/core/Trace.h"
#include "platform/render/ParticleSystem.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"
#include "profile/BestRun.h"
#include "profile/PlayingData.h"
#include "progression/ScoringManager.h"

// Methods are called by these strings, so the name that OnPassWrongWall gives to Invoke must match
// an entry. The table is static, which keeps the returned span valid after the call.
std::span<const qf::NamedMethod> LosingManager::Methods() const {
  static const qf::NamedMethod table[] = {
      {"RestartGame", &qf::CallMethod<LosingManager, &LosingManager::RestartGame>},
      {"ReviveCounterFinished", &qf::CallMethod<LosingManager, &LosingManager::ReviveCounterFinished>},
  };
  return table;
}

void LosingManager::OnStart() {
  gameManager = Object().GetComponent<GameManager>();
  scoringManager = Object().GetComponent<ScoringManager>();
  screenManager = Object().GetComponent<ScreenManager>();
}

void LosingManager::OnPassWrongWall() {
  Explode();
  if (auto* audio = Object().GetComponent<AudioManager>()) audio->OnPassWrongWall();
  if (revived) {
    GameOver();
    // The player's one record goes up with the best score. The upload belongs to the program's
    // outbox, not to this scene, so the reload never waits for it and never cuts it off.
    if (PlayingData* profile = PlayingData::instance.Get()) profile->Save(PlayingData::PlayerName(), PlayingData::BestScore());
    // The scene stays up for the delay, 2 seconds by default, with the shattered groups and the
    // quickening stars in view; a skip or the counter's end reloads at once.
    Invoke("RestartGame", secondsAfterRelodeGame);
    return;
  }
  ShowReviveScreen(true);
  if (ReviveCounter* c = reviveCounter.Get()) c->StartCounting();
  int score = scoringManager ? scoringManager->currentScore : 0;
  if (qf::Text* t = reviveScoreText.Get()) t->SetText(std::to_string(score));
  // Set when the revive is offered, not when it is taken, so there is one offer at most. Nothing
  // in this class sets it back.
  revived = true;
  qf::Trace::Emit("revive_offer", {{"score", score}});
}

void LosingManager::Explode() {
  GroupsSpawner* spawner = groupsSpawner.Get();
  if (!spawner) return;
  qf::SceneObject& course = spawner->Object();
  for (int i = 0; i < course.ChildCount(); ++i) {
    // Children of the course that carry no Group are passed over.
    if (Group* g = course.Child(i).GetComponent<Group>()) g->Explode();
  }
}

void LosingManager::ShowReviveScreen(bool show) {
  ScreenManager* s = screenManager.Get();
  if (!s) return;
  if (show) {
    s->ShowScreen(reviveScreen.Get());
    s->ShowBackground();
  } else {
    s->HideScreen(reviveScreen.Get());
    s->HideBackground();
  }
}

void LosingManager::SkipButtonPressed() {
  ShowReviveScreen(false);
  // Stops the countdown so that its end does not finish the same run a second time.
  if (ReviveCounter* c = reviveCounter.Get()) c->Stope();
  GameOver();
  RestartGame();
}

void LosingManager::ReviveCounterFinished() {
  ShowReviveScreen(false);
  GameOver();
  RestartGame();
}

void LosingManager::AdFinished() {
  ShowReviveScreen(false);
  // The new wall is requested before ReviveStep starts, since that task steers by the spawner's
  // newest group.
  if (GroupsSpawner* s = groupsSpawner.Get()) s->SpawnWall(0);
  GameManager* gm = gameManager.Get();
  Player* player = gm ? gm->player.Get() : nullptr;
  if (qf::Camera* cam = GetEngine().MainCamera()) {
    // Giving the camera its target back lets its OnUpdate take over z again, 20 units behind the
    // avatar.
    if (auto* follow = cam->Object().GetComponent<CameraController>(); follow && player) follow->target = player->Object();
  }
  if (player) player->Revive();
  StartTask(ReviveStep());
  if (ReviveCounter* c = reviveCounter.Get()) c->Stope();
  if (auto* audio = Object().GetComponent<AudioManager>()) audio->PlayNewLevelMusic();
  qf::Trace::Emit("revive");
}

qf::FrameTask LosingManager::ReviveStep() {
  co_await qf::EndOfFrame();
  GameManager* gm = gameManager.Get();
  Player* player = gm ? gm->player.Get() : nullptr;
  if (!player) co_return;
  // A new Movement starts with its target at (0, 0), so the direction of the new wall is set after
  // it is added.
  player->Object().AddComponent<Movement>().levelsManager = gm->levelsManager;
  GroupsSpawner* s = groupsSpawner.Get();
  Group* newest = s ? s->currentGroup() : nullptr;
  // With no group to steer by, the target is the course's centre.
  qf::Vec2Int d = newest ? newest->trueShapeDirection : qf::Vec2Int{0, 0};
  player->SetTargetPos({static_cast<float>(d.x), static_cast<float>(d.y)});
}

void LosingManager::GameOver() {
  ScoringManager* scoring = scoringManager.Get();
  // Read before scoring's GameOver, so that BestRun gets the mark this run had to beat even if
  // that call changes the best: a score of 15 against an old best of 12 is passed on as 15 and 12.
  const int previousBest = scoring ? scoring->BestScore() : 0;
  if (scoring) scoring->GameOver();
  GameManager::gameOver = true;
  StartTask(Increase());
  GameManager* gm = gameManager.Get();
  Player* player = gm ? gm->player.Get() : nullptr;
  const std::string& shape = ShapeName(player ? player->shape : nullptr);
  const int score = scoring ? scoring->currentScore : 0;
  qf::Trace::Emit("run_end", {{"score", score}, {"best", scoring ? scoring->BestScore() : 0}, {"shape", shape}});
  // A new best keeps its run's recording, which the leaderboard service can replay to check it.
  BestRun::RunEnded(score, previousBest, shape);
}

// Speeds the stars up by 120 a second, which is 2.4 for a 0.02 s step. The loop has no exit of its
// own, so each GameOver adds a task that goes on for as long as the engine runs it.
qf::FrameTask LosingManager::Increase() {
  for (;;) {
    co_await qf::NextFixedStep();
    if (qf::ParticleSystem* s = stars.Get()) s->SetStartSpeed(s->GetStartSpeed() + 120 * GetEngine().FixedDeltaTime());
  }
}

void LosingManager::RestartGame() {
  // These statics outlive the scene, so they are set before the load: StartGame is held back until
  // screens are ready again, unless tabClicked is set, and the old scene's tabs are dropped.
  ScreenManager::screensAreReady = false;
  Tab::tabs = {};
  GameManager::gameRestarted = true;
  GetEngine().LoadScene("Game");
}
