#pragma once
// Sizes the tab highlight to a third of the tab field and slides it under the active tab.

#include "platform/core/Component.h"
#include "platform/core/Handle.h"

class Tab;

namespace qf {
class Canvas;
class RectTransform;
}  // namespace qf

class TabsAnimationManager : public qf::Component {
 public:
  qf::Ref<qf::RectTransform> highlightRT;
  qf::Ref<qf::Canvas> canvas;

  float canvasWidth() const;
  float fieldWidth() const { return canvasWidth() * 0.65999997f; }
  float hightlightWidth() const { return canvasWidth() * 0.65999997f / 3; }

  void Highlight(Tab& tab);

 protected:
  void OnStart() override;

 private:
  qf::FrameTask AnimateHightlight(float targetX);
};
