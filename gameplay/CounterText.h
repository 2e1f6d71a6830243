#pragma once
// A text label that shows a whole number read from elsewhere each frame (the run's score, the
// seconds left to revive), rewritten only when the number changes.

#include <functional>

#include "platform/core/Component.h"
#include "platform/core/Handle.h"

namespace qf {
class Text;
}  // namespace qf

namespace game {

class CounterText : public qf::Component {
 public:
  qf::Ref<qf::Text> label;
  std::function<int()> source;

  // Shows the source's number now.
  void Refresh();

 protected:
  void OnStart() override { Refresh(); }
  void OnUpdate() override { Refresh(); }

 private:
  bool shown_ = false;
  int value_ = 0;
};

}  // namespace game
