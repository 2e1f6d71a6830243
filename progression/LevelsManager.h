#pragma once
// The player's level: stored across runs, it gives the walls to pass, the speed and the colours.
// Fills the level bar, and on a completed level raises the level, recolours the scene, shows the
// level banner and pauses the course until the banner ends.

#include <cstdint>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"
#include "platform/render/Material.h"
#include "progression/Level.h"

class AudioManager;
class GroupsSpawner;
class LevelsBar;

namespace qf {
class Animator;
class Background;
class Text;
}  // namespace qf

class LevelsManager : public qf::Component {
 public:
  qf::Ref<LevelsBar> levelsBar;
  qf::Ref<qf::Background> backgroundImage;
  qf::MaterialRef playerCubeMaterial;
  qf::MaterialRef wallCubeMaterial;
  qf::Color firstColor{0.2f, 0.6f, 1, 1};
  qf::Ref<qf::Animator> levelsBarScreen;
  qf::Ref<qf::Text> levelsText;
  std::vector<qf::Color> levelsColor;
  int32_t passedWallsCount = 0;
  qf::Ref<GroupsSpawner> groupsSpawner;

  // The stored level index (0 when absent; a negative stored value reads as 0).
  static int CurrentLevelIndex();
  static void SetCurrentLevelIndex(int index);
  static Level GetCurrentLevel();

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
};
