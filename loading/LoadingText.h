#pragma once
// Grows the dots after "Loading " on the label of its own object: one, two, three, none, one ...
// one change every `pointSeconds`.

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/ui/Text.h"

namespace game {

class LoadingText : public qf::Component {
 public:
  float pointSeconds = 0.2f;
  qf::Ref<qf::Text> textComponent;

 protected:
  void OnStart() override;

 private:
  qf::FrameTask Loading();
};

}  // namespace game
