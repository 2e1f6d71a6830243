/*
 * Eases each record's material through its colours in a task of its own, begun at start. A fixed
 * step blends the material's present colour towards the target, and nearing the target moves on to
 * the next colour, wrapping after the last.
 */
#include "progression/ColorAnimationManager.h"

#include <algorithm>

#include "platform/core/Engine.h"

namespace game {

void ColorAnimationManager::OnStart() {
  for (const MaterialAnimation& a : materialAnimation) StartTask(ApplyMaterialAnimation(a));
}

qf::Color ColorAnimationManager::GoToColor(const MaterialAnimation& animation, qf::Color firstColor,
                                           qf::Color secondColor) const {
  // The clamp prevents overshooting: a 0.02 s step at speed 10 covers 0.2 of the difference, at
  // speed 100 the whole of it.
  float t = std::clamp(GetEngine().FixedDeltaTime() * animation.speed, 0.0f, 1.0f);
  qf::Vec3 a = ToVector3(firstColor), b = ToVector3(secondColor);
  return ToColor(a + (b - a) * t);
}

qf::FrameTask ColorAnimationManager::ApplyMaterialAnimation(MaterialAnimation animation) {
  qf::MaterialRef material = animation.material;
  std::vector<qf::Color> colors = animation.colors;
  if (!material || colors.empty()) co_return;
  int index = 0;
  qf::Color current = material->GetColor();
  qf::Color target = colors[0];
  co_await qf::NextFixedStep();
  for (;;) {
    // Each step may cover only a share of what is left, so arrival is judged by nearness and not
    // by equality.
    if (qf::Distance(ToVector3(current), ToVector3(target)) <= 0.1f) {
      index = index < static_cast<int>(colors.size()) - 1 ? index + 1 : 0;
    }
    target = colors[index];
    current = material->GetColor();
    material->SetColor(GoToColor(animation, current, target));
    co_await qf::NextFixedStep();
  }
}

}  // namespace game
