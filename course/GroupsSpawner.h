#pragma once
// Lays the course out ahead of the avatar one group at a time, each a fixed distance beyond the
// last; a pass scores, removes the passed group a second later and spawns the next.

#include <functional>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"
#include "platform/core/Template.h"

class Group;
class LevelsManager;
class ScoringManager;
class WallGenerator;

namespace qf {
class SceneObject;
}

class GroupsSpawner : public qf::Component {
 public:
  static inline qf::Ref<GroupsSpawner> instance;

  const qf::Template* prefabWallsGroup = nullptr;
  float distanceBetweenGroups = 30;
  qf::Ref<LevelsManager> levelsManager;
  std::vector<qf::Ref<Group>> groups;  // oldest first; the front one is what the avatar steers by
  bool ableToSpawn = true;
  int groupsCounter = 1;
  // Wired from above: the run's score, the view size a group lays its walls out by, whether the
  // run is over (a passed group then stays for the shatter), and the avatar (handed to groups).
  qf::Ref<ScoringManager> scoringManager;
  std::function<qf::Vec2()> viewSize;
  std::function<bool()> gameOver;
  qf::Ref<qf::SceneObject> avatar;

  // The newest group: the spawner's last child's; none without children.
  Group* currentGroup() const;

  void SpawnWall(float z);
  void OnPassWall(WallGenerator* passedWall);
  void OnPassGroup();
  void DestroyAll();

 protected:
  void OnStart() override;

 private:
  qf::FrameTask DestroyAfter(float seconds, qf::Ref<qf::SceneObject> target);
  float depth_ = 0;
};
