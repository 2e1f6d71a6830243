/*
 * Draws the level bar from what its callers push in: a fill share, a level number and a colour.
 * Widgets that are not there are skipped one by one, so a partly wired bar still shows the rest.
 */
#include "progression/LevelsBar.h"

#include <string>

#include "platform/core/SceneObject.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"

namespace game {

void LevelsBar::SetValue(float v) {
  value = v;
  UpdateFillImage();
}

void LevelsBar::UpdateFillImage() {
  qf::Image* fill = fillImage.Get();
  if (!fill) return;
  auto* rect = fill->Object().GetComponent<qf::RectTransform>();
  if (!rect) return;
  // The right anchor sits at the value's share of the parent's width, and zero offsets pin the
  // edges to the anchors: 0.4 fills up to 40% of it.
  rect->SetAnchorMax({value, rect->AnchorMax().y});
  rect->SetOffsetMin({0, 0});
  rect->SetOffsetMax({0, 0});
}

void LevelsBar::SetLevel(int32_t levelIndex) {
  if (qf::Text* t = currentLevelText.Get()) t->SetText(std::to_string(levelIndex));
  if (qf::Text* t = nextLevelText.Get()) t->SetText(std::to_string(levelIndex + 1));
}

void LevelsBar::SetColor(qf::Color color) {
  // The track takes the hue but keeps its own alpha, which sets it apart from the fill.
  if (qf::Image* track = fillBackgeound.Get()) track->color = {color.r, color.g, color.b, track->color.a};
  for (auto* image : {fillImage.Get(), currentLevelImage.Get(), nextLevelImage.Get()}) {
    if (image) image->color = color;
  }
  // A tie goes to digitsOnDark.
  const bool dark = qf::ContrastRatio(digitsOnDark, color) >= qf::ContrastRatio(digitsOnLight, color);
  const qf::Color digits = dark ? digitsOnDark : digitsOnLight;
  for (auto* text : {currentLevelText.Get(), nextLevelText.Get()}) {
    if (text) text->color = digits;
  }
}

}  // namespace game
