/*
 * Checks the image's alpha every frame; without an image no scene is opened.
 */
#include "loading/Logo.h"

#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"

namespace game {

void Logo::OnStart() { image = Object().GetComponent<qf::Image>(); }

void Logo::OnUpdate() {
  qf::Image* i = image.Get();
  if (i && i->color.a < kThreshold) GetEngine().LoadScene(1);
}

}  // namespace game
