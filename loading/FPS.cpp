/*
 * Fixed steps add to a count and a time; the first frame after a full second shows the count and
 * restarts both from zero.
 */
#include "loading/FPS.h"

#include <string>

#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"

namespace game {

void FPS::OnStart() { textComponent = Object().GetComponent<qf::Text>(); }

void FPS::OnFixedUpdate() {
  ++frames;
  stepe += GetEngine().FixedDeltaTime();
}

void FPS::OnUpdate() {
  if (stepe < 1) return;
  if (qf::Text* label = textComponent.Get()) label->SetText(std::to_string(frames));
  frames = 0;
  stepe = 0;
}

}  // namespace game
