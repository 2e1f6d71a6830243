#pragma once
// Fills the slider on its own object over `seconds` of fixed-step time; OnValueChange, bound as
// the slider's value-changed handler by the scene, opens `sceneToOpen` once the slider is full.

#include <string>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/ui/Slider.h"

namespace game {

class LoadingSlider : public qf::Component {
 public:
  float seconds = 3;
  qf::Ref<qf::Slider> slider;
  // The scene a full slider opens; the loading scene's builder names it.
  std::string sceneToOpen;

  void OnValueChange();

 protected:
  void OnStart() override;

 private:
  void Loading(float seconds);
  qf::FrameTask Fill(float seconds);
};

}  // namespace game
