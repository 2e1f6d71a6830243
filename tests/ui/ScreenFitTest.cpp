// A phone's screen: controls keep inside the safe area's insets, pictures along its edges reach
// the screen's, and a control smaller than a finger grows to it, drawn and hit alike; with no
// insets and no finger the layout is the plain one.

#include "tests/ui/UiFixture.h"

#include <algorithm>

#include "platform/ui/Placement.h"
#include "platform/ui/Slider.h"

namespace qf::test {
namespace {

class ScreenFitTest : public UiTest {
 protected:
  SceneObject& canvas = MakeCanvas();

  // A button of `size` units at a corner (anchor and pivot both `corner`).
  SceneObject& CornerButton(const std::string& name, Vec2 corner, Vec2 size, int& clicks) {
    SceneObject& o = Element(name, canvas, corner, corner, {}, {}, corner);
    o.GetComponent<RectTransform>()->SetSizeDelta(size);
    MakeButton(o, clicks);
    return o;
  }

  UiRect Bounds(SceneObject& o) {
    for (const UiSystem::Control& c : ui.Controls()) {
      if (c.object == &o) return c.bounds;
    }
    ADD_FAILURE() << o.Name() << " is not among the controls";
    return {};
  }
};

TEST_F(ScreenFitTest, ControlsKeepInsideTheInsetsInEitherShape) {
  struct Case {
    Vec2Int screen;
    Engine::Insets insets;
  };
  // A notched phone upright, the same on its side (with a wide reference), and none at all.
  const Case cases[] = {{{1170, 2532}, {0, 141, 0, 102}}, {{2532, 1170}, {141, 0, 141, 63}}, {{720, 1480}, {}}};
  canvas.GetComponent<Canvas>()->wideReference = {1440, 1080};
  int clicks = 0;
  SceneObject* corners[4];
  const Vec2 at[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int i = 0; i < 4; ++i) corners[i] = &CornerButton("Corner" + std::to_string(i), at[i], {150, 150}, clicks);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.screen.x << "x" << c.screen.y);
    engine.SetScreenSize(c.screen);
    engine.SetSafeInsets(c.insets);
    Frames(1);
    const float left = static_cast<float>(c.insets.left), top = static_cast<float>(c.insets.top);
    const float right = static_cast<float>(c.screen.x - c.insets.right);
    const float bottom = static_cast<float>(c.screen.y - c.insets.bottom);
    const UiRect safe = ui.SafeArea();
    EXPECT_EQ(safe, (UiRect{left, top, right - left, bottom - top}));
    // The canvas is scaled to the safe area: its shorter reference side fills it.
    const float s = canvas.GetComponent<Canvas>()->ScaleFactor();
    const bool wide = c.screen.x > c.screen.y;
    EXPECT_NEAR(1080 * s, wide ? bottom - top : right - left, 0.5f);
    for (int i = 0; i < 4; ++i) {
      const UiRect b = Bounds(*corners[i]);
      // Each sits in its corner of the safe area, to the pixel.
      EXPECT_NEAR(at[i].x ? b.x + b.width : b.x, at[i].x ? right : left, 0.01f) << corners[i]->Name();
      EXPECT_NEAR(at[i].y ? b.y : b.y + b.height, at[i].y ? top : bottom, 0.01f) << corners[i]->Name();
      const int before = clicks;
      Tap({b.x + b.width / 2, b.y + b.height / 2});
      EXPECT_EQ(clicks, before + 1) << corners[i]->Name();
    }
  }
}

TEST_F(ScreenFitTest, PicturesAlongTheSafeEdgesReachTheScreensEdges) {
  engine.SetScreenSize({1170, 2532});
  engine.SetSafeInsets({30, 141, 20, 102});
  SceneObject& shade = Element("Shade", canvas, {0, 0}, {1, 1});
  shade.AddComponent<Image>();
  SceneObject& bar = Element("Bar", canvas, {0, 0}, {1, 0}, {0, 0}, {0, 200});
  bar.AddComponent<Image>();
  int clicks = 0;
  SceneObject& button = Element("OnBar", bar, {0, 0}, {1, 1});
  MakeButton(button, clicks);
  SceneObject& middle = Element("Middle", canvas, {0.5f, 0.5f}, {0.5f, 0.5f}, {-50, -50}, {50, 50});
  middle.AddComponent<Image>();
  UiDrawList list;
  ui.Collect(list);
  ASSERT_EQ(list.items.size(), 4u);
  auto box = [](const UiDrawItem& item) {
    return UiRect{item.min.x, item.min.y, item.max.x - item.min.x, item.max.y - item.min.y};
  };
  const UiRect safe = ui.SafeArea();
  EXPECT_EQ(box(list.items[0]), (UiRect{0, 0, 1170, 2532})) << "the shade";
  const UiRect barBox = box(list.items[1]);
  EXPECT_EQ(barBox.x, 0);
  EXPECT_EQ(barBox.x + barBox.width, 1170);
  EXPECT_EQ(barBox.y + barBox.height, 2532);
  EXPECT_NEAR(barBox.y, safe.y + safe.height - 200 * canvas.GetComponent<Canvas>()->ScaleFactor(), 0.01f);
  // What lies on the bar stays inside, drawn and hit; a picture clear of the edges is as laid out.
  const UiRect onBar = box(list.items[2]);
  EXPECT_EQ(onBar, Bounds(button));
  EXPECT_NEAR(onBar.x, safe.x, 0.01f);
  EXPECT_NEAR(onBar.y + onBar.height, safe.y + safe.height, 0.01f);
  EXPECT_EQ(box(list.items[3]), middle.GetComponent<RectTransform>()->ScreenBounds());
}

TEST_F(ScreenFitTest, ControlsSmallerThanAFingerGrowAboutTheirCentres) {
  engine.SetScreenSize({720, 1480});  // 3 units a pixel
  int clicks = 0;
  SceneObject& small = Element("Small", canvas, {0.5f, 0.5f}, {0.5f, 0.5f}, {-150, -50}, {150, 50}, {0, 0});
  MakeButton(small, clicks);
  SceneObject& large = Element("Large", canvas, {0.5f, 0}, {0.5f, 0}, {-300, 300}, {300, 600});
  MakeButton(large, clicks);
  SceneObject& track = Element("Track", canvas, {0, 1}, {1, 1}, {100, -400}, {-100, -370});
  track.AddComponent<Image>();
  track.AddComponent<Slider>();
  Frames(1);
  const UiRect plainSmall = Bounds(small), plainLarge = Bounds(large);
  const UiRect plainTrack = track.GetComponent<RectTransform>()->ScreenBounds();
  EXPECT_NEAR(plainSmall.height, 100.0f / 1.5f, 0.01f);
  // A press just under the small one misses it while there is no finger to fit.
  const Vec2 justUnder{plainSmall.x + plainSmall.width / 2, plainSmall.y + plainSmall.height + 5};
  Tap(justUnder);
  EXPECT_EQ(clicks, 0);

  engine.SetMinTargetSize(88);
  Frames(1);
  const UiRect grown = Bounds(small);
  EXPECT_NEAR(grown.height, 88, 0.01f);
  EXPECT_NEAR(grown.width, 88 * 3, 0.01f) << "it keeps its shape";
  EXPECT_NEAR(grown.x + grown.width / 2, plainSmall.x + plainSmall.width / 2, 0.01f);
  EXPECT_NEAR(grown.y + grown.height / 2, plainSmall.y + plainSmall.height / 2, 0.01f);
  Tap(justUnder);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(Bounds(large), plainLarge) << "a control large enough is left alone";
  EXPECT_EQ(track.GetComponent<RectTransform>()->ScreenBounds(), plainTrack) << "a slider keeps its track";

  engine.SetMinTargetSize(0);
  Frames(1);
  EXPECT_EQ(Bounds(small), plainSmall);
}

TEST_F(ScreenFitTest, TouchPositionsHoldOnlyWhileControlsGrow) {
  engine.SetScreenSize({720, 1480});
  int clicks = 0;
  SceneObject& o = Element("Spread", canvas, {0.5f, 0.5f}, {0.5f, 0.5f}, {-60, -60}, {60, 60});
  MakeButton(o, clicks);
  Placement::Spot spot = Placement::Spot::At({0.5f, 0.5f}, {0.5f, 0.5f}, {200, 0}, {120, 120});
  spot.hasTouchPosition = true;
  spot.touchPosition = {230, 0};
  o.AddComponent<Placement>().Set(spot, spot);
  auto& rt = *o.GetComponent<RectTransform>();
  for (float finger : {0.0f, 88.0f, 0.0f}) {
    engine.SetMinTargetSize(finger);
    Frames(1);
    EXPECT_EQ(rt.AnchoredPosition().x, finger > 0 ? 230 : 200) << "finger " << finger;
  }
}

}  // namespace
}  // namespace qf::test
