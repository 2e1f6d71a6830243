#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/app/Watching.h"

namespace qf {
namespace {

using Control = Watching::Control;

// The replay's controls on phones as their browsers give them: in canvas pixels, with the
// insets of a notch and a home bar, and a finger's width.
TEST(WatchingControls, StayInsideTheSafeAreaAndAreAFingerWide) {
  struct Case {
    std::string name;
    Vec2Int screen;
    Engine::Insets safe;
    float finger;
  };
  const std::vector<Case> cases = {
      {"a desktop window", {540, 960}, {}, 0},
      {"a notched phone upright", {1170, 2532}, {0, 141, 0, 102}, 132},
      {"a notched phone on its side", {2532, 1170}, {141, 0, 141, 63}, 132},
      {"a tall phone", {720, 1600}, {0, 48, 0, 32}, 88},
      {"a screen narrower than the row", {200, 960}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float left = static_cast<float>(c.safe.left), top = static_cast<float>(c.safe.top);
    const float right = static_cast<float>(c.screen.x - c.safe.right);
    const float bottom = static_cast<float>(c.screen.y - c.safe.bottom);
    float before = left;
    for (Control control : {Control::Pause, Control::Speed, Control::Leave}) {
      const Watching::Area a = Watching::ControlArea(control, c.screen, c.safe, c.finger);
      EXPECT_GE(a.min.x, before);  // in order, none over another
      EXPECT_GE(a.min.y, top);
      EXPECT_LE(a.max.x, right + 0.01f);
      EXPECT_LE(a.max.y, bottom + 0.01f);
      EXPECT_GE(a.max.x - a.min.x, c.finger);
      EXPECT_NEAR(a.max.x - a.min.x, a.max.y - a.min.y, 0.01f);
      before = a.max.x;
    }
  }
}

}  // namespace
}  // namespace qf
