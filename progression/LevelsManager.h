#pragma once
// The player's level: stored across runs, it gives the walls to pass, the speed and the colours.
// Fills the level bar, and on a completed level raises the level, recolours the scene, shows the
// level banner and holds the course's spawning until the banner ends (LevelCompleted, then
// LevelBannerEnded).

#include <cstdint>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"
#include "platform/render/Material.h"
#include "progression/Level.h"
#include "run/RunState.h"

namespace qf {
class Animator;
class Background;
class SceneObject;
class Text;
}  // namespace qf

namespace game {

class LevelsBar;

class LevelsManager : public qf::Component {
 public:
  qf::Ref<LevelsBar> levelsBar;
  qf::Ref<qf::Background> backgroundImage;
  qf::MaterialRef playerCubeMaterial;
  qf::MaterialRef wallCubeMaterial;
  qf::Color firstColor{};  // set by the scene, from the level table's data
  qf::Ref<qf::Animator> levelsBarScreen;
  qf::Ref<qf::Text> levelsText;
  std::vector<qf::Color> levelsColor;
  // The run whose level progress and held spawning it keeps; the controller hands down its own.
  RunStateRef run = std::make_shared<RunState>();

  // Walls, speed and colour by level index; set by the scene from the content data.
  LevelTable table;

  // The stored level index (0 when absent; a negative stored value reads as 0).
  static int CurrentLevelIndex();
  static void SetCurrentLevelIndex(int index);
  // The stored level's entry of the table, made afresh at every call.
  Level GetCurrentLevel() const { return table.At(CurrentLevelIndex()); }

  // True walls passed towards the current level.
  int32_t passedWallsCount() const { return run->levelWalls; }

  void OnStartPlaying();
  void OnPassWall();
  void LevelCompleted();
  void ChangeColorTo(qf::Color color);

 protected:
  void OnStart() override;

 private:
  void ShowLevelsBar();
  void ShowLevelsText();
  qf::FrameTask ColorChange(qf::Color target);
  qf::FrameTask Banner();
  qf::TaskHandle colorChange_;  // the one colour change under way, replaced by the next
};

}  // namespace game
