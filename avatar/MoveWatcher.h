#pragma once
// A component that the avatar's movement tells of each step, right after its move: where the
// step began (the object already stands at its end). A class of its own, so that the movement
// needs nothing of who listens.

#include "platform/core/Component.h"
#include "platform/core/Math.h"

namespace game {

class MoveWatcher : public qf::Component {
 public:
  virtual void AfterMove(qf::Vec3 from) = 0;
};

}  // namespace game
