#pragma once
// The level progress bar: a horizontal fill with the current and the next level's numbers on
// coloured badges.

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/core/Math.h"

namespace qf {
class Image;
class Text;
}  // namespace qf

namespace game {

class LevelsBar : public qf::Component {
 public:
  float value = 0;
  qf::Ref<qf::Text> currentLevelText;
  qf::Ref<qf::Text> nextLevelText;
  qf::Ref<qf::Image> fillImage;
  qf::Ref<qf::Image> fillBackgeound;
  qf::Ref<qf::Image> currentLevelImage;
  qf::Ref<qf::Image> nextLevelImage;
  // The badge numbers take whichever of these reads better on the badge's colour: no one colour
  // reads on every level colour (light digits vanish on yellow, dark ones on purple).
  qf::Color digitsOnDark{1, 1, 1, 1};
  qf::Color digitsOnLight{0, 0, 0, 1};

  float Value() const { return value; }
  void SetValue(float v);
  void SetLevel(int32_t levelIndex);
  void SetColor(qf::Color color);

 private:
  void UpdateFillImage();
};

}  // namespace game
