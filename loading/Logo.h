#pragma once
// Opens the scene at build position 1 once the image on its own object has faded out (its alpha
// below 10/255). The fade itself is the scene's animation, not this component's.

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/ui/Image.h"

namespace game {

class Logo : public qf::Component {
 public:
  // Single precision, as the colour channel it is compared with.
  static constexpr float kThreshold = 10.0f / 255.0f;

  qf::Ref<qf::Image> image;

 protected:
  void OnStart() override;
  void OnUpdate() override;
};

}  // namespace game
