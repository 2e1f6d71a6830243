#pragma once
// The revive screen's countdown: drains the run's countdown over `seconds` of game time, shows it
// as an image's fill and, when it runs out, sends "ReviveCounterFinished" to the controller object.

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "run/RunState.h"

namespace qf {
class Image;
class SceneObject;
}  // namespace qf

namespace game {

class ReviveCounter : public qf::Component {
 public:
  qf::Ref<qf::Image> fillImage;
  float seconds = 5;
  bool counterIsRunning = false;
  bool finished = false;
  // Handed down by the scene: the run whose countdown this is, and the object told when it ends.
  RunStateRef run = std::make_shared<RunState>();
  qf::Ref<qf::SceneObject> controller;

  // The share of the countdown left, from 1 down to 0.
  float value() const { return run->countdown; }
  void SetValue(float v);

  void StartCounting();
  void Stope();
  void Pause() { counterIsRunning = false; }
  void Continue() { counterIsRunning = true; }

 protected:
  void OnFixedUpdate() override;

 private:
  void OnFinish();
};

}  // namespace game
