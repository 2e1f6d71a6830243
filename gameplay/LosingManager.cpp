/*
 * Ends or continues a run after a wrong wall, with run->revived deciding which. The first wrong
 * wall opens the revive offer, and one of three calls closes it: AdFinished resumes play, while
 * SkipButtonPressed and ReviveCounterFinished go through GameOver to RestartGame. A wrong wall
 * with the flag already set calls GameOver at once and RestartGame after a delay. Handles are
 * resolved at each use, so a missing object skips its own step.
 */
#include "gameplay/LosingManager.h"

#include <string>

#include "avatar/CameraController.h"
#include "avatar/Movement.h"
#include "avatar/Player.h"
#include "course/Group.h"
#include "course/GroupsSpawner.h"
#include "gameplay/GameManager.h"
#include "gameplay/ReviveCounter.h"
#include "menus/ScreenManager.h"
#include "menus/Tab.h"
#include "platform/core/Camera.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/core/Trace.h"
#include "platform/render/ParticleSystem.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"
#include "progression/ScoringManager.h"
#include "run/Names.h"
#include "run/RunEvents.h"

namespace game {

// The names by which Invoke and the countdown's message reach these methods. The table is static
// because the returned span only points into it.
std::span<const qf::NamedMethod> LosingManager::Methods() const {
  static const qf::NamedMethod table[] = {
      {names::kRestartGame, &qf::CallMethod<LosingManager, &LosingManager::RestartGame>},
      {names::kReviveCounterFinished, &qf::CallMethod<LosingManager, &LosingManager::ReviveCounterFinished>},
  };
  return table;
}

void LosingManager::OnStart() {
  gameManager = Object().GetComponent<GameManager>();
  scoringManager = Object().GetComponent<ScoringManager>();
  screenManager = Object().GetComponent<ScreenManager>();
}

void LosingManager::OnPassWrongWall() {
  run->running = false;
  Explode();
  if (run->revived) {
    GameOver(true);
    Invoke(names::kRestartGame, secondsAfterRelodeGame);
    return;
  }
  ShowReviveScreen(true);
  if (ReviveCounter* c = reviveCounter.Get()) c->StartCounting();
  const int score = run->score;
  if (qf::Text* t = reviveScoreText.Get()) t->SetText(std::to_string(score));
  // Set when the offer is made, not when it is taken, so the next wrong wall takes the branch
  // above.
  run->revived = true;
  qf::Trace::Emit("revive_offer", {{"score", score}});
  qf::Emit(ReviveOffered{score});
}

void LosingManager::Explode() {
  GroupsSpawner* spawner = groupsSpawner.Get();
  if (!spawner) return;
  qf::SceneObject& course = spawner->Object();
  for (int i = 0; i < course.ChildCount(); ++i) {
    if (Group* g = course.Child(i).GetComponent<Group>()) g->Explode();
  }
}

void LosingManager::ShowReviveScreen(bool show) {
  ScreenManager* s = screenManager.Get();
  if (!s) return;
  if (show) s->ShowPopUp(reviveScreen.Get());
  else s->HidePopUp(reviveScreen.Get());
}

void LosingManager::SkipButtonPressed() {
  ShowReviveScreen(false);
  // Stope clears counterIsRunning, so the countdown can't run out later and end the same run
  // again.
  if (ReviveCounter* c = reviveCounter.Get()) c->Stope();
  GameOver();
  RestartGame();
}

void LosingManager::ReviveCounterFinished() {
  qf::Emit(ReviveCountdownEnded{});
  ShowReviveScreen(false);
  GameOver();
  RestartGame();
}

void LosingManager::AdFinished() {
  ShowReviveScreen(false);
  if (GroupsSpawner* s = groupsSpawner.Get()) s->SpawnWall(0);
  GameManager* gm = gameManager.Get();
  Player* player = gm ? gm->player.Get() : nullptr;
  if (qf::Camera* cam = GetEngine().MainCamera()) {
    if (auto* follow = cam->Object().GetComponent<CameraController>(); follow && player) follow->target = player->Object();
  }
  if (player) player->Revive();
  StartTask(ReviveStep());
  if (ReviveCounter* c = reviveCounter.Get()) c->Stope();
  run->running = true;
  qf::Trace::Emit("revive");
  qf::Emit(Revived{});
}

// Gives the avatar a Movement and steers it by the newest group's true direction, or by {0, 0}
// without a group. It waits for the frame's end, so the SpawnWall and Revive calls in AdFinished
// come first.
qf::FrameTask LosingManager::ReviveStep() {
  co_await qf::EndOfFrame();
  GameManager* gm = gameManager.Get();
  Player* player = gm ? gm->player.Get() : nullptr;
  if (!player) co_return;
  player->Object().AddComponent<Movement>().levelsManager = gm->levelsManager;
  GroupsSpawner* s = groupsSpawner.Get();
  Group* newest = s ? s->currentGroup() : nullptr;
  qf::Vec2Int d = newest ? newest->trueShapeDirection : qf::Vec2Int{0, 0};
  player->SetTargetPos({static_cast<float>(d.x), static_cast<float>(d.y)});
}

void LosingManager::GameOver(bool lostForGood) {
  ScoringManager* scoring = scoringManager.Get();
  // Read before scoring->GameOver() stores the scores; ended.best is read after it, so a listener
  // can tell a new record by comparing the two.
  const int previousBest = scoring ? scoring->BestScore() : 0;
  if (scoring) scoring->GameOver();
  GameManager::gameOver = true;
  run->over = true;
  run->running = false;
  StartTask(Increase());
  GameManager* gm = gameManager.Get();
  Player* player = gm ? gm->player.Get() : nullptr;
  RunEnded ended{run->score,
                 scoring ? scoring->BestScore() : 0,
                 ShapeName(player ? player->shape : nullptr),
                 previousBest,
                 lostForGood,
                 run->daily};
  qf::Trace::Emit("run_end", {{"score", ended.score}, {"best", ended.best}, {"shape", ended.shape}});
  qf::Emit(ended);
}

// Speeds up the stars by 120 per second of fixed time: a 0.02 s step adds 2.4. The loop has no end
// of its own.
qf::FrameTask LosingManager::Increase() {
  for (;;) {
    co_await qf::NextFixedStep();
    if (qf::ParticleSystem* s = stars.Get()) s->SetStartSpeed(s->GetStartSpeed() + 120 * GetEngine().FixedDeltaTime());
  }
}

// These members are static and outlive the scene load, so they are set by hand before it.
void LosingManager::RestartGame() {
  ScreenManager::screensAreReady = false;
  Tab::tabs = {};
  GameManager::gameRestarted = true;
  GetEngine().LoadScene(names::kGameScene);
}

}  // namespace game
