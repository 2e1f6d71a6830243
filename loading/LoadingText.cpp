/*
 * One task, started with the component, waits, changes the dots and rewrites the label until the
 * label is gone.
 */
#include "loading/LoadingText.h"

#include <string>

#include "platform/core/SceneObject.h"

namespace game {

void LoadingText::OnStart() {
  textComponent = Object().GetComponent<qf::Text>();
  StartTask(Loading());
}

qf::FrameTask LoadingText::Loading() {
  std::string dots;
  for (;;) {
    co_await qf::Seconds(pointSeconds);
    if (dots != "...") {
      dots += '.';
    } else {
      dots.clear();
    }
    // Looked up after each wait, since the label may have gone meanwhile.
    qf::Text* label = textComponent.Get();
    if (!label) co_return;
    label->SetText("Loading " + dots);
  }
}

}  // namespace game
