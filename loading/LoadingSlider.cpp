#include "loading/LoadingSlider.h"

#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"

namespace game {

void LoadingSlider::OnStart() {
  slider = Object().GetComponent<qf::Slider>();
  Loading(seconds);
}

void LoadingSlider::Loading(float fillSeconds) { StartTask(Fill(fillSeconds)); }

qf::FrameTask LoadingSlider::Fill(float fillSeconds) {
  float v = 0;
  for (;;) {
    co_await qf::NextFixedStep();
    // Summed in single precision, like the slider's own value: the step that crosses 1 opens
    // the game, not a later one.
    v += GetEngine().FixedDeltaTime() / fillSeconds;
    qf::Slider* s = slider.Get();
    if (!s) co_return;
    s->SetValue(v);
    if (v >= 1) co_return;
  }
}

void LoadingSlider::OnValueChange() {
  qf::Slider* s = slider.Get();
  if (s && s->Value() >= 1) GetEngine().LoadScene(sceneToOpen);
}

}  // namespace game
