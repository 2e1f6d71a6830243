#pragma once
// What is drawn behind the 3D scene: a colour, a vertical gradient from `color` at the top to
// `bottomColor`, or an image stretched over the screen. Without one, the main camera's background
// colour fills the screen.

#include <string>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Math.h"

namespace qf {

class Background : public Component {
 public:
  Background();
  ~Background() override;

  Color color{0.1f, 0.1f, 0.15f, 1};
  Color bottomColor{0.1f, 0.1f, 0.15f, 1};
  bool gradient = false;
  // Scales the drawn colour: a level colour shared with the cubes stays darker behind them. The
  // scene's Lighting may darken it further (Lighting::backgroundContrast).
  float brightness = 1;
  // An image file under the content folder, tinted by `color`; empty for none.
  std::string image;

  // Sets the colour; with a gradient, the bottom keeps its offset from the top.
  void SetColor(Color c);
  Color GetColor() const { return color; }

  // The first live background in creation order, or nullptr.
  static Background* Current();

 private:
  static std::vector<Background*>& Registry();
};

}  // namespace qf
