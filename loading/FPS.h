#pragma once
// Shows on the label of its own object how many fixed steps ran in the last second of fixed-step
// time, refreshed about once a second.

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/ui/Text.h"

namespace game {

class FPS : public qf::Component {
 public:
  qf::Ref<qf::Text> textComponent;
  int frames = 0;
  float stepe = 0;

 protected:
  void OnStart() override;
  void OnFixedUpdate() override;
  void OnUpdate() override;
};

}  // namespace game
