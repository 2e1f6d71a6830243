// Slider values: clamping, the fill laid out by its maximum anchor, dragging and its handlers.

#include <cmath>
#include <limits>

#include "platform/ui/Slider.h"
#include "tests/ui/UiFixture.h"

namespace qf::test {
namespace {

class SliderTest : public UiTest {
 protected:
  SliderTest() {
    SceneObject& canvas = MakeCanvas();
    // A bar across the middle of the canvas, its fill area inset by 40 units on each side.
    SceneObject& bar = Element("Bar", canvas, {0, 0.5f}, {1, 0.5f}, {0, -50}, {0, 50});
    bar.AddComponent<Image>();
    SceneObject& area = Element("FillArea", bar, {0, 0}, {1, 1}, {40, 0}, {-40, 0});
    fill = Element("Fill", area, {0, 0}, {0, 1}).GetComponent<RectTransform>();
    fill->Object().AddComponent<Image>();
    slider = &bar.AddComponent<Slider>();
    slider->fillRect = fill;
    slider->AddValueChangedHandler([this](float v) { seen.push_back(v); });
    Frames(1);
  }

  // The fill's right edge in pixels, from the drawn quad.
  float FillRightPixel() {
    UiDrawList list;
    ui.Collect(list);
    return list.items.at(1).max.x;
  }

  RectTransform* fill;
  Slider* slider;
  std::vector<float> seen;
};

TEST_F(SliderTest, ValuesAreClampedAndTheFillFollows) {
  struct Case {
    float set, value;
  };
  const Case cases[] = {{0.25f, 0.25f}, {-0.5f, 0}, {2, 1}, {1, 1}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const Case& c : cases) {
    slider->SetValue(c.set);
    EXPECT_EQ(slider->Value(), c.value);
    EXPECT_EQ(fill->AnchorMax().x, c.value);
    EXPECT_EQ(fill->OffsetMax(), (Vec2{0, 0}));
  }
  // Handlers hear changes only: setting 1 twice runs them once.
  EXPECT_EQ(seen, (std::vector<float>{0.25f, 0, 1, 0}));
  slider->SetValueWithoutNotify(0.5f);
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(fill->AnchorMax().x, 0.5f);
}

TEST_F(SliderTest, DraggingPutsTheFillEdgeUnderThePointer) {
  // The fill area spans canvas x 40..1040, pixels 20..520, at the window's half scale.
  Down({120, 480});
  EXPECT_FLOAT_EQ(slider->Value(), 0.2f);
  EXPECT_TRUE(Input::PointerOnUi());
  Move({395, 300});  // off the bar vertically: a drag keeps going
  EXPECT_FLOAT_EQ(slider->Value(), 0.75f);
  EXPECT_NEAR(FillRightPixel(), 395, 1e-3);
  Move({600, 480});
  EXPECT_EQ(slider->Value(), 1);
  Move({-50, 480});
  EXPECT_EQ(slider->Value(), 0);
  Up({270, 480});
  EXPECT_FLOAT_EQ(slider->Value(), 0.5f);
  Move({120, 480});
  EXPECT_FLOAT_EQ(slider->Value(), 0.5f);  // released: moves no longer drag
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_FLOAT_EQ(seen.back(), 0.5f);

  // Not interactable: a press neither drags nor counts as on a widget.
  slider->interactable = false;
  Down({120, 480});
  EXPECT_FLOAT_EQ(slider->Value(), 0.5f);
  EXPECT_FALSE(Input::PointerOnUi());
}

}  // namespace
}  // namespace qf::test
