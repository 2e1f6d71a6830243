#pragma once
// Keeps its element square at 1/18 of the width of the canvas `canavs`: 60 x 60 on the 1080-wide
// reference canvas, larger on a landscape screen whose canvas grows wider.

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/RectTransform.h"

namespace game {

class Percently : public qf::Component {
 public:
  static constexpr float kFactor = 1.0f / 18.0f;

  qf::Ref<qf::Canvas> canavs;

 protected:
  void OnStart() override;
  void OnUpdate() override;

 private:
  qf::Ref<qf::RectTransform> rectTransform;
};

}  // namespace game
