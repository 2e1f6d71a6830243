#pragma once
// Sizes the tab highlight to a third of the tab field and slides it under the active tab. When
// the window changes shape the canvas width changes with it: the highlight is sized and placed
// again, and a slide under way heads for the tab's new place.

#include "platform/core/Component.h"
#include "platform/core/Handle.h"

namespace qf {
class Canvas;
class RectTransform;
class SceneObject;
}  // namespace qf

class TabsAnimationManager : public qf::Component {
 public:
  qf::Ref<qf::RectTransform> highlightRT;
  qf::Ref<qf::Canvas> canvas;

  float canvasWidth() const;
  float fieldWidth() const { return canvasWidth() * 0.65999997f; }
  float hightlightWidth() const { return canvasWidth() * 0.65999997f / 3; }

  // Slides the highlight under the tab on `tab` (its rectangle's left edge).
  void Highlight(const qf::SceneObject& tab);

 protected:
  void OnStart() override;
  void OnUpdate() override;

 private:
  qf::FrameTask AnimateHightlight();
  // Takes the highlight from a canvas `fittedWidth_` wide to the canvas now.
  void Refit();

  float targetAnchor_ = 0;  // the active tab's left edge, a fraction of the canvas width
  float fittedWidth_ = 0;   // the canvas width the highlight was last sized for
};
