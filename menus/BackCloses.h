#pragma once
// Escape (Android's back) closes the pop-up this sits on, as a press on its close control would,
// while the pop-up is in or popping in; the key then does nothing else in that frame.

#include "platform/core/Component.h"
#include "platform/core/Handle.h"

namespace qf {
class Button;
}  // namespace qf

namespace game {

class BackCloses : public qf::Component {
 public:
  qf::Ref<qf::Button> closeButton;

  // Popped in, or popping in, and not on its way out.
  bool Open() const;

 protected:
  void OnStart() override;
  void OnUpdate() override;

 private:
  float lastScale_ = 0;
  bool closing_ = false;
};

}  // namespace game
