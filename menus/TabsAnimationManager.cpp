#include "menus/TabsAnimationManager.h"

#include <cmath>

#include "menus/Tab.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/RectTransform.h"

float TabsAnimationManager::canvasWidth() const {
  // The canvas's size for the window now: its rectangle is only refreshed by the next layout.
  qf::Canvas* c = canvas.Get();
  return c ? c->Size().x : 0;
}

void TabsAnimationManager::OnStart() {
  if (qf::RectTransform* h = highlightRT.Get()) h->SetSizeDelta({hightlightWidth(), h->SizeDelta().y});
}

void TabsAnimationManager::Highlight(Tab& tab) {
  auto* rt = tab.Object().GetComponent<qf::RectTransform>();
  float targetX = (rt ? rt->AnchorMin().x : 0) * canvasWidth();
  StartTask(AnimateHightlight(targetX));
}

qf::FrameTask TabsAnimationManager::AnimateHightlight(float targetX) {
  qf::RectTransform* h = highlightRT.Get();
  if (!h) co_return;
  float x = h->AnchoredPosition().x;
  co_await qf::NextFixedStep();
  for (;;) {
    h = highlightRT.Get();
    if (!h) co_return;
    float d = targetX - x;
    x = x + d * 0.2f;
    h->SetAnchoredPosition({x, h->AnchoredPosition().y});
    if (std::fabs(d) < 0.1f) co_return;
    co_await qf::NextFixedStep();
  }
}
