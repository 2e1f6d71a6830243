#pragma once
// Spins its object one full counter-clockwise turn a second about z (as a camera looking along
// +z sees it): the loading screen's busy indicator.

#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "platform/ui/Image.h"

namespace game {

class LoadingImage : public qf::Component {
 public:
  qf::Ref<qf::Image> image;

 protected:
  void OnStart() override;
  void OnUpdate() override;
};

}  // namespace game
