#pragma once
// The player's level: stored across runs, it gives the walls to pass, the speed and the colours.
// Fills the level bar, and on a completed level raises the level, recolours the scene, shows the
// level banner and pauses the course until the banner ends.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"
#include "platform/render/Material.h"
#include "progression/Level.h"

class GroupsSpawner;
class LevelsBar;

namespace qf {
class Animator;
class Background;
class SceneObject;
class Text;
}  // namespace qf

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
  int32_t passedWallsCount = 0;
  qf::Ref<GroupsSpawner> groupsSpawner;
  // Handed down by the controller: the avatar, ahead of which the course goes on after a banner.
  qf::Ref<qf::SceneObject> avatar;
  // Raised when a level is completed, after the course pauses and before the banner: the
  // level-finished sound and the new level's music.
  std::function<void()> levelFinished;

  // Walls, speed and colour by level index; set by the scene from the content data.
  LevelTable table;

  // The stored level index (0 when absent; a negative stored value reads as 0).
  static int CurrentLevelIndex();
  static void SetCurrentLevelIndex(int index);
  // The stored level's entry of the table, made afresh at every call.
  Level GetCurrentLevel() const { return table.At(CurrentLevelIndex()); }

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
