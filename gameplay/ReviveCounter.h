#pragma once
// The revive screen's countdown: drains an image's fill over `seconds` of game time and, when it
// runs out, sends "ReviveCounterFinished" to the controller object.

#include "platform/core/Component.h"
#include "platform/core/Handle.h"

namespace qf {
class Image;
}

class ReviveCounter : public qf::Component {
 public:
  qf::Ref<qf::Image> fillImage;
  float seconds = 5;
  bool counterIsRunning = false;
  bool finished = false;

  float value() const;
  void SetValue(float v);

  void StartCounting();
  void Stope();
  void Pause() { counterIsRunning = false; }
  void Continue() { counterIsRunning = true; }

 protected:
  void OnFixedUpdate() override;

 private:
  void OnFinish();
  float unboundValue_ = 1;  // the fill when there is no image
};
