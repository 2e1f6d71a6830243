#pragma once
// Keeps the main camera 20 units behind its target along z, at its own x and y; on a wrong wall
// it is let go and jolts forward and back.

#include "platform/core/Component.h"
#include "platform/core/Handle.h"

namespace qf {
class SceneObject;
}  // namespace qf

namespace game {

class CameraController : public qf::Component {
 public:
  // How far behind its target the camera follows, along z.
  static constexpr float followDistance = 20;
  qf::Ref<qf::SceneObject> target;

  void Animate(float stopeZ);

 protected:
  void OnUpdate() override;

 private:
  qf::FrameTask Animation(float stopeZ);
};

}  // namespace game
