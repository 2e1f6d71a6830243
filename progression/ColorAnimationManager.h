#pragma once
// Keeps materials drifting through lists of colours for as long as the scene runs, one endless
// cycle per record.

#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Math.h"
#include "platform/render/Material.h"

namespace game {

struct MaterialAnimation {
  qf::MaterialRef material;
  std::vector<qf::Color> colors;  // at least one
  float speed = 1;                // share of the remaining difference covered per second
};

class ColorAnimationManager : public qf::Component {
 public:
  std::vector<MaterialAnimation> materialAnimation;

 protected:
  void OnStart() override;

 private:
  qf::FrameTask ApplyMaterialAnimation(MaterialAnimation animation);
  qf::Color GoToColor(const MaterialAnimation& animation, qf::Color firstColor, qf::Color secondColor) const;
  static qf::Vec3 ToVector3(qf::Color color) { return {color.r, color.g, color.b}; }
  static qf::Color ToColor(qf::Vec3 v) { return {v.x, v.y, v.z, 1}; }
};

// Names a material in the scene; nothing reads it.
class AnimateMaterial : public qf::Component {
 public:
  qf::MaterialRef material;
};

}  // namespace game
