#pragma once
// Lays the course out ahead of the avatar one group at a time, each a fixed distance beyond the
// last; a pass removes the passed group a second later and spawns the next, unless a level banner
// holds spawning back (the banner's end spawns it then).

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"
#include "platform/core/Template.h"
#include "run/RunState.h"

namespace qf {
class RandomStream;
class SceneObject;
}  // namespace qf

namespace game {

class Group;

class GroupsSpawner : public qf::Component {
 public:
  static inline qf::Ref<GroupsSpawner> instance;

  const qf::Template* prefabWallsGroup = nullptr;
  float distanceBetweenGroups = 30;
  std::vector<qf::Ref<Group>> groups;  // oldest first; after a banner or a revive the front one is behind the avatar
  int groupsCounter = 1;
  // Wired from above: the view size a group lays its walls out by, the run (held spawning; once
  // it is over a passed group stays for the shatter) and the avatar (handed to groups).
  std::function<qf::Vec2()> viewSize;
  RunStateRef run = std::make_shared<RunState>();
  qf::Ref<qf::SceneObject> avatar;
  // How far ahead of the avatar the group after a level banner stands.
  float distanceAfterBanner = 20;

  // The newest group: the spawner's last child's; none without children.
  Group* currentGroup() const;

  // From now on the groups draw from a stream of their own seeded with `seed` (the daily course),
  // whatever else draws from the process-wide source meanwhile.
  void UseCourseSeed(uint64_t seed);
  void SpawnWall(float z);
  // A true wall was passed: the next group, unless spawning is held.
  void OnPassWall();
  void OnPassGroup();
  // The level banner is gone: the course goes on ahead of the avatar.
  void OnBannerEnded();
  void DestroyAll();

 protected:
  void OnStart() override;

 private:
  qf::FrameTask DestroyAfter(float seconds, qf::Ref<qf::SceneObject> target);
  float depth_ = 0;
  std::shared_ptr<qf::RandomStream> random_;
};

}  // namespace game
