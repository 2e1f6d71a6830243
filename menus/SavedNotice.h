#pragma once
// Shows on a button what its click came to: after a click whose outcome `happened` confirms, the
// button's label reads `doneText` for `seconds`, then its caption again; after one that `refused`
// says was turned down, `refusedText` instead. A click that changed nothing shows nothing.

#include <functional>
#include <string>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"

namespace qf {
class Text;
}  // namespace qf

namespace game {

class SavedNotice : public qf::Component {
 public:
  qf::Ref<qf::Text> label;
  std::string doneText = "SAVED";
  double seconds = 1.5;
  std::string refusedText;
  // Asked right after the button's own handlers have run; either may be empty.
  std::function<bool()> happened;
  std::function<bool()> refused;

  bool Showing() const { return TaskCount() > 0; }

 protected:
  void OnStart() override;

 private:
  void Clicked();
  qf::FrameTask Show(std::string text);
  std::string caption_;
  qf::TaskHandle notice_;  // the notice showing, replaced by a second save
};

}  // namespace game
