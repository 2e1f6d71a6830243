#pragma once
// One tab of the menu's tab bar: clicking an inactive tab makes it the only active one, fades its
// mark, moves the highlight under it and switches the screen; clicking the active main tab starts
// a run.

#include <string>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"

class GameManager;

namespace qf {
class Image;
}

class Tab : public qf::Component {
 public:
  // Process-wide: the tabs started since the list was last replaced, in start order.
  static inline std::vector<qf::Ref<Tab>> tabs;

  bool active = false;
  std::string name;
  qf::Ref<GameManager> gameManager;
  qf::Ref<qf::Image> activeImage;

  bool Active() const { return active; }
  void SetActive(bool value);
  void OnClick();

 protected:
  void OnStart() override;

 private:
  qf::FrameTask ActiveAnimation(bool value);
};
