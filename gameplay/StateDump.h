#pragma once
// The game's part of the trace's "state" event: the run, the avatar, the camera and every group.

#include "platform/core/Trace.h"

namespace game {

class StateDump {
 public:
  static void Fill(qf::Trace::Fields& state);
};

}  // namespace game
