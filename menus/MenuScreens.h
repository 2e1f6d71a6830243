#pragma once
// The screens' animator's motions: each tab name is a trigger that slides its screen in from the
// side and puts the other screens away.

#include <string>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"

namespace qf {
class Animator;
class RectTransform;
}  // namespace qf

class MenuScreens : public qf::Component {
 public:
  struct Screen {
    std::string name;
    qf::Ref<qf::RectTransform> rect;
  };
  std::vector<Screen> screens;  // the first is shown at the start
  qf::Ref<qf::Animator> animator;
  float slideSeconds = 0.25f;

  const std::string& Shown() const { return shown_; }

 protected:
  void OnStart() override;

 private:
  void ShowScreen(const std::string& name);
  qf::FrameTask Slide(qf::Ref<qf::RectTransform> rect, float from);
  std::string shown_;
};
