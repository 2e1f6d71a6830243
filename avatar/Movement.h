#pragma once
// Flies the avatar forward along +z at the level's speed and eases it sideways towards its
// lateral target, once per fixed step.

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"

namespace game {

class LevelsManager;
class MoveWatcher;

class Movement : public qf::Component {
 public:
  qf::Vec2 targetPos{0, 0};
  // Handed down by whoever adds the movement; without one the avatar flies the first level's speed.
  qf::Ref<LevelsManager> levelsManager;

  // The current level's speed, read afresh at every use.
  float speed() const;

 protected:
  void OnCreate() override;
  // Tells the object's MoveWatcher, if it has one, of every step's path.
  void OnFixedUpdate() override;

 private:
  qf::Ref<MoveWatcher> watcher_;  // found once: the avatar carries it before it is given a movement
};

}  // namespace game
