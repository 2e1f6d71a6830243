/*
 * Recomputes the side from the canvas width every frame, so a resized canvas is followed; if
 * either rectangle is missing, the size stays as it was.
 */
#include "loading/Percently.h"

#include "platform/core/SceneObject.h"

namespace game {

void Percently::OnStart() { rectTransform = Object().GetComponent<qf::RectTransform>(); }

void Percently::OnUpdate() {
  qf::Canvas* canvas = canavs.Get();
  qf::RectTransform* own = rectTransform.Get();
  if (!canvas || !own) return;
  qf::RectTransform* canvasRect = canvas->Object().GetComponent<qf::RectTransform>();
  if (!canvasRect) return;
  float side = canvasRect->SizeDelta().x * kFactor;
  own->SetSizeDelta({side, side});
}

}  // namespace game
