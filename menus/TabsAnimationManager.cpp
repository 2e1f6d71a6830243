#include "menus/TabsAnimationManager.h"

#include <cmath>

#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/RectTransform.h"

namespace game {

float TabsAnimationManager::canvasWidth() const {
  // The canvas's size for the window now: its rectangle is only refreshed by the next layout.
  qf::Canvas* c = canvas.Get();
  return c ? c->Size().x : 0;
}

void TabsAnimationManager::OnStart() {
  // The scene places the highlight in reference units, under the first tab.
  if (qf::Canvas* c = canvas.Get()) fittedWidth_ = c->referenceResolution.x;
  Refit();
}

void TabsAnimationManager::OnUpdate() {
  if (canvasWidth() != fittedWidth_) Refit();
}

void TabsAnimationManager::Refit() {
  const float width = canvasWidth();
  qf::RectTransform* h = highlightRT.Get();
  if (!h || width <= 0) return;
  // Everything about the highlight is a fraction of the canvas width, so it scales with it.
  if (fittedWidth_ > 0) {
    qf::Vec2 at = h->AnchoredPosition();
    h->SetAnchoredPosition({at.x * width / fittedWidth_, at.y});
  }
  h->SetSizeDelta({hightlightWidth(), h->SizeDelta().y});
  fittedWidth_ = width;
}

void TabsAnimationManager::Highlight(const qf::SceneObject& tab) {
  auto* rt = tab.GetComponent<qf::RectTransform>();
  targetAnchor_ = rt ? rt->AnchorMin().x : 0;
  StartTask(AnimateHightlight());
}

qf::FrameTask TabsAnimationManager::AnimateHightlight() {
  if (!highlightRT.Get()) co_return;
  co_await qf::NextFixedStep();
  for (;;) {
    qf::RectTransform* h = highlightRT.Get();
    if (!h) co_return;
    // Read back each step: a resize may have moved both the highlight and its goal.
    Refit();
    float x = h->AnchoredPosition().x;
    float d = targetAnchor_ * canvasWidth() - x;
    if (std::fabs(d) < 0.1f) {
      // The last step lands exactly, or a sliver of the highlight shows beside its tab.
      h->SetAnchoredPosition({x + d, h->AnchoredPosition().y});
      co_return;
    }
    h->SetAnchoredPosition({x + d * 0.2f, h->AnchoredPosition().y});
    co_await qf::NextFixedStep();
  }
}

}  // namespace game
