#include "course/GroupsSpawner.h"

#include "course/Group.h"
#include "platform/core/Engine.h"
#include "platform/core/ProcessState.h"
#include "platform/core/Random.h"
#include "platform/core/SceneObject.h"

namespace game {

namespace {
const bool reset = qf::ProcessState::OnReset([] { GroupsSpawner::instance.Reset(); });
}  // namespace

void GroupsSpawner::OnStart() {
  (void)reset;
  instance = this;
  groups.clear();
}

Group* GroupsSpawner::currentGroup() const {
  const qf::SceneObject& o = Object();
  if (o.ChildCount() == 0) return nullptr;
  return o.Child(o.ChildCount() - 1).GetComponent<Group>();
}

void GroupsSpawner::UseCourseSeed(uint64_t seed) { random_ = std::make_shared<qf::RandomStream>(seed); }

void GroupsSpawner::SpawnWall(float z) {
  if (depth_ < z) depth_ = z;
  depth_ += distanceBetweenGroups;
  if (!prefabWallsGroup) return;
  qf::SceneObject& o = GetEngine().Spawn(*prefabWallsGroup, &Object());
  o.transform.SetPosition({0, 0, depth_});
  Group* group = o.GetComponent<Group>();
  groups.emplace_back(group);
  if (group) {
    group->viewSize = viewSize;
    group->avatar = avatar;
    group->random = random_;
    group->SetNum(groupsCounter);
  }
  ++groupsCounter;
}

void GroupsSpawner::OnPassWall() {
  if (run->spawningHeld) return;
  OnPassGroup();
}

void GroupsSpawner::OnBannerEnded() {
  qf::SceneObject* a = avatar.Get();
  SpawnWall((a ? a->transform.Position().z : 0) + distanceAfterBanner);
}

void GroupsSpawner::OnPassGroup() {
  if (groups.empty()) return;
  Group* front = groups.front().Get();
  if (front) StartTask(DestroyAfter(1, qf::Ref<qf::SceneObject>(&front->Object())));
  groups.erase(groups.begin());
  SpawnWall(0);
  // A level's end and a revive each leave one more group listed, and the removal above takes
  // the oldest. What lies before the group just passed can never be met again: it goes too, the
  // same way, so the course keeps the passed group and the one ahead, however long the run.
  while (groups.size() > 2) {
    if (Group* old = groups.front().Get()) StartTask(DestroyAfter(1, qf::Ref<qf::SceneObject>(&old->Object())));
    groups.erase(groups.begin());
  }
}

qf::FrameTask GroupsSpawner::DestroyAfter(float seconds, qf::Ref<qf::SceneObject> target) {
  co_await qf::Seconds(seconds);
  if (!run->over) GetEngine().Destroy(target.Get());
}

void GroupsSpawner::DestroyAll() {
  for (auto& g : groups) {
    if (g) GetEngine().Destroy(&g->Object());
  }
  groups.clear();
  depth_ = 0;
}

}  // namespace game
