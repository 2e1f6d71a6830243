/*
 * Moves the stored level on as walls are passed. OnPassWall counts in the shared run state and, at
 * the level's count, calls LevelCompleted, which stores the next index, empties the bar, starts a
 * recolour, holds spawning and starts the banner. The banner's end releases the hold. The level is
 * read from the settings store at each use, so the store must be written before anything asks for
 * the new level.
 */
#include "progression/LevelsManager.h"

#include <string>

#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/core/Trace.h"
#include "platform/render/Background.h"
#include "platform/store/SettingsStore.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Text.h"
#include "progression/LevelsBar.h"
#include "run/Names.h"
#include "run/RunEvents.h"

namespace game {

int LevelsManager::CurrentLevelIndex() {
  int stored = qf::SettingsStore::Current().GetInt("CurrentLevel");
  return stored < 0 ? 0 : stored;
}

void LevelsManager::SetCurrentLevelIndex(int index) { qf::SettingsStore::Current().SetInt("CurrentLevel", index); }

void LevelsManager::OnStart() {
  run->levelIndex = CurrentLevelIndex();
  run->levelWalls = 0;
  run->levelProgress = 0;
  if (LevelsBar* bar = levelsBar.Get()) {
    bar->SetValue(0);
    // Indices count from 0 and the bar from 1: stored index 0 shows 1 and 2.
    bar->SetLevel(CurrentLevelIndex() + 1);
  }
}

void LevelsManager::OnStartPlaying() {
  run->levelIndex = CurrentLevelIndex();
  ChangeColorTo(CurrentLevelIndex() <= 0 ? firstColor : GetCurrentLevel().color);
  ShowLevelsBar();
}

void LevelsManager::ShowLevelsBar() {
  if (qf::Animator* a = levelsBarScreen.Get()) a->SetTrigger(names::kShowLevelsBar);
}

void LevelsManager::OnPassWall() {
  ++run->levelWalls;
  // Read before LevelCompleted raises the index, so the wall counts against the level it was
  // passed in: the third of 5 walls gives 0.6.
  Level level = GetCurrentLevel();
  run->levelProgress = static_cast<float>(run->levelWalls) / static_cast<float>(level.wallsCount);
  if (LevelsBar* bar = levelsBar.Get()) bar->SetValue(run->levelProgress);
  if (run->levelWalls >= level.wallsCount) LevelCompleted();
}

void LevelsManager::LevelCompleted() {
  SetCurrentLevelIndex(CurrentLevelIndex() + 1);
  run->levelIndex = CurrentLevelIndex();
  run->levelWalls = 0;
  run->levelProgress = 0;
  if (LevelsBar* bar = levelsBar.Get()) {
    bar->SetValue(0);
    bar->SetLevel(CurrentLevelIndex() + 1);
  }
  ChangeColorTo(GetCurrentLevel().color);
  // Set before the event goes out, so that its subscribers already find spawning held.
  run->spawningHeld = true;
  qf::Emit(game::LevelCompleted{run->levelIndex});  // the event, not this method
  qf::Trace::Emit("level_up", {{"level_index", run->levelIndex}});
  ShowLevelsText();
}

void LevelsManager::ShowLevelsText() { StartTask(Banner()); }

qf::FrameTask LevelsManager::Banner() {
  if (qf::Text* label = levelsText.Get()) {
    label->color.a = 1;
    label->Object().SetActive(true);
    label->SetText("Level " + std::to_string(CurrentLevelIndex() + 1));
  }
  co_await qf::Seconds(2);
  co_await qf::NextFixedStep();
  for (;;) {
    // Looked up again after each wait, since the label may go meanwhile. Without it the loop ends,
    // and the code below still releases the spawning.
    qf::Text* label = levelsText.Get();
    if (!label) break;
    // At 1.3 a second the label fades from 1 in about 0.77 s; with the 2 s before and 0.5 s after,
    // spawning is held for some 3.3 s.
    label->color.a += GetEngine().FixedDeltaTime() * -1.3f;
    if (label->color.a <= 0) {
      co_await qf::Seconds(0.5);
      break;
    }
    co_await qf::NextFixedStep();
  }
  if (qf::Text* label = levelsText.Get()) label->Object().SetActive(false);
  // Released before the event, so that a subscriber that spawns at once is not refused by the
  // flag.
  run->spawningHeld = false;
  qf::Emit(LevelBannerEnded{});
}

void LevelsManager::ChangeColorTo(qf::Color color) {
  // ColorChange has no end of its own; left running, the old task would pull the same materials
  // back towards the old colour.
  colorChange_.Stop();
  colorChange_ = StartTask(ColorChange(color));
}

qf::FrameTask LevelsManager::ColorChange(qf::Color target) {
  for (;;) {
    co_await qf::NextFixedStep();
    qf::Background* bg = backgroundImage.Get();
    qf::Color c = bg ? bg->GetColor() : qf::Color{};
    float dt = GetEngine().FixedDeltaTime();
    // Covers the step's share of the remaining difference, starting from the background's present
    // colour, so a change begun halfway through another goes on without a jump.
    qf::Color n{c.r + (target.r - c.r) * dt, c.g + (target.g - c.g) * dt, c.b + (target.b - c.b) * dt, 1};
    if (bg) bg->SetColor(n);
    if (playerCubeMaterial) playerCubeMaterial->SetColor(n);
    if (wallCubeMaterial) wallCubeMaterial->SetColor(n);
    if (LevelsBar* bar = levelsBar.Get()) bar->SetColor(n);
  }
}

}  // namespace game
