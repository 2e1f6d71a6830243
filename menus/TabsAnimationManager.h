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

namespace game {

class TabsAnimationManager : public qf::Component {
 public:
  qf::Ref<qf::RectTransform> highlightRT;
  qf::Ref<qf::Canvas> canvas;
  // Handed down from the tab bar's layout: one tab's width, a share of the canvas width, and how
  // many tabs stand side by side in the tab field.
  float tabWidth = 0;
  int tabCount = 0;

  float canvasWidth() const;
  float fieldWidth() const { return canvasWidth() * FieldShare(); }
  // The field's share for one tab, not the tab's width itself: the two can differ in the last
  // place, and the highlight has always been sized the first way.
  float hightlightWidth() const {
    return tabCount > 0 ? canvasWidth() * FieldShare() / static_cast<float>(tabCount) : 0;
  }

  // Slides the highlight under the tab on `tab` (its rectangle's left edge).
  void Highlight(const qf::SceneObject& tab);

 protected:
  void OnStart() override;
  void OnUpdate() override;

 private:
  float FieldShare() const { return tabWidth * static_cast<float>(tabCount); }
  qf::FrameTask AnimateHightlight();
  // Takes the highlight from a canvas `fittedWidth_` wide to the canvas now.
  void Refit();

  float targetAnchor_ = 0;  // the active tab's left edge, a fraction of the canvas width
  float fittedWidth_ = 0;   // the canvas width the highlight was last sized for
};

}  // namespace game
