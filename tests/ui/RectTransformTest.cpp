// The anchor model: rectangles, offsets, size delta and anchored position, the canvas scale rule,
// and the single-precision results that game code depends on.

#include <cmath>

#include "platform/ui/Placement.h"
#include "platform/ui/Text.h"
#include "tests/ui/UiFixture.h"

namespace qf::test {
namespace {

struct RectCase {
  const char* what;
  Vec2 aMin, aMax, offMin, offMax, pivot;
  UiRect rect;  // in the parent's pivot space; the parent is 1000 x 500 with its pivot centred
  Vec2 sizeDelta, anchoredPosition;
};

const RectCase kRectCases[] = {
    {"stretched over the parent", {0, 0}, {1, 1}, {0, 0}, {0, 0}, {0.5f, 0.5f},
     {-500, -250, 1000, 500}, {0, 0}, {0, 0}},
    {"stretched with insets", {0, 0}, {1, 1}, {10, 20}, {-30, -40}, {0.5f, 0.5f},
     {-490, -230, 960, 440}, {-40, -60}, {-10, -10}},
    {"top-left corner, pivot top-left", {0, 1}, {0, 1}, {0, -100}, {200, 0}, {0, 1},
     {-500, 150, 200, 100}, {200, 100}, {0, 0}},
    {"centred, pivot bottom-right", {0.5f, 0.5f}, {0.5f, 0.5f}, {-90, 20}, {10, 70}, {1, 0},
     {-90, 20, 100, 50}, {100, 50}, {10, 20}},
    {"fill laid out by its maximum anchor", {0, 0}, {0.6f, 1}, {0, 0}, {0, 0}, {0, 0.5f},
     {-500, -250, 600, 500}, {0, 0}, {0, 0}},
    {"a fill above 1 reaches past the parent", {0, 0}, {1.5f, 1}, {0, 0}, {0, 0}, {0.5f, 0.5f},
     {-500, -250, 1500, 500}, {0, 0}, {0, 0}},
    {"horizontal band, pivot off centre", {0, 0.25f}, {1, 0.75f}, {5, 0}, {-5, 10}, {0.25f, 0},
     {-495, -125, 990, 260}, {-10, 10}, {2.5f, 0}},
};

TEST_F(UiTest, RectanglesFollowTheAnchorModel) {
  SceneObject& parent = engine.CreateObject("parent");
  parent.AddComponent<RectTransform>().SetSizeDelta({1000, 500});
  for (const RectCase& c : kRectCases) {
    SCOPED_TRACE(c.what);
    auto& rt = *Element(c.what, parent, c.aMin, c.aMax, c.offMin, c.offMax, c.pivot).GetComponent<RectTransform>();
    EXPECT_EQ(rt.Rect(), c.rect);
    EXPECT_EQ(rt.Width(), c.rect.width);
    EXPECT_EQ(rt.Height(), c.rect.height);
    EXPECT_EQ(rt.SizeDelta(), c.sizeDelta);
    EXPECT_EQ(rt.AnchoredPosition(), c.anchoredPosition);
    EXPECT_EQ(rt.OffsetMin(), c.offMin);
    EXPECT_EQ(rt.OffsetMax(), c.offMax);
  }
}

TEST_F(UiTest, SettersKeepTheModelsRelations) {
  SceneObject& parent = engine.CreateObject("parent");
  parent.AddComponent<RectTransform>().SetSizeDelta({400, 400});
  for (Vec2 pivot : {Vec2{0.5f, 0.5f}, Vec2{0, 1}, Vec2{0.25f, 0.75f}}) {
    SCOPED_TRACE(testing::Message() << "pivot " << pivot.x << "," << pivot.y);
    auto& rt = *Element("e", parent, {0, 0}, {1, 1}, {10, 20}, {-30, -40}, pivot).GetComponent<RectTransform>();

    // The anchored position moves both offsets by the change.
    rt.SetAnchoredPosition(rt.AnchoredPosition() + Vec2{8, -4});
    EXPECT_EQ(rt.OffsetMin(), (Vec2{18, 16}));
    EXPECT_EQ(rt.OffsetMax(), (Vec2{-22, -44}));

    // The size delta grows the offsets around the pivot; the pivot stays put.
    Vec2 pivotBefore = rt.LocalPivotPosition();
    rt.SetSizeDelta(rt.SizeDelta() + Vec2{40, 80});
    EXPECT_EQ(rt.OffsetMin(), (Vec2{18 - 40 * pivot.x, 16 - 80 * pivot.y}));
    EXPECT_EQ(rt.OffsetMax(), (Vec2{-22 + 40 * (1 - pivot.x), -44 + 80 * (1 - pivot.y)}));
    EXPECT_EQ(rt.LocalPivotPosition(), pivotBefore);

    // Each offset setter leaves the other offset alone; zero offsets cover the anchors exactly.
    rt.SetOffsetMin({0, 0});
    EXPECT_EQ(rt.OffsetMax(), (Vec2{-22 + 40 * (1 - pivot.x), -44 + 80 * (1 - pivot.y)}));
    rt.SetOffsetMax({0, 0});
    EXPECT_EQ(rt.OffsetMin(), (Vec2{0, 0}));
    EXPECT_EQ(rt.Rect(), (UiRect{-200, -200, 400, 400}));
  }
}

struct ScaleCase {
  Vec2Int window;
  float scale;
  Vec2 canvas;
};

TEST(CanvasScale, FitsTheReferenceAreaAndGrowsAlongTheFreeAxis) {
  const Vec2 ref{1080, 1920};
  const ScaleCase cases[] = {
      {{540, 960}, 0.5f, {1080, 1920}},
      {{1080, 1920}, 1, {1080, 1920}},
      {{1080, 2340}, 1, {1080, 2340}},             // a taller phone: more height
      {{1280, 720}, 0.375f, {1280 / 0.375f, 1920}},  // landscape: more width
      {{541, 960}, 0.5f, {541 / 0.5f, 1920}},
      {{540, 961}, 0.5f, {1080, 961 / 0.5f}},
      {{539, 960}, 539.0f / 1080, {1080, 960 / (539.0f / 1080)}},  // the width stays exact
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.window.x << "x" << c.window.y);
    EXPECT_EQ(Canvas::ScaleFor(c.window, ref), c.scale);
    EXPECT_EQ(Canvas::SizeFor(c.window, ref), c.canvas);
  }
}

// A window at least as wide for its height as the wide reference lays out on it, by its height.
TEST(CanvasScale, AWideWindowTakesTheWideReference) {
  const Vec2 wide{1440, 1080};
  struct Case {
    Vec2Int window;
    bool wide;
  };
  const Case cases[] = {{{540, 960}, false}, {{480, 480}, false}, {{1439, 1080}, false}, {{1440, 1080}, true},
                        {{1280, 720}, true}, {{844, 390}, true},  {{16384, 16}, true},   {{0, 0}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.window.x << "x" << c.window.y);
    EXPECT_EQ(Canvas::IsWide(c.window, wide), c.wide);
    EXPECT_FALSE(Canvas::IsWide(c.window, {0, 0}));
  }
  EXPECT_EQ(Canvas::ScaleFor({1280, 720}, wide), 720.0f / 1080);
  EXPECT_EQ(Canvas::SizeFor({1280, 720}, wide), (Vec2{1920, 1080}));
}

// An element's placement puts the spot for the canvas's shape in place before the layout that
// follows a turn of the window, so the first press after it lands on the element's new place;
// turned back, it reads back its tall spot to the bit.
TEST_F(UiTest, APlacementFollowsTheWindowsShapeBeforeItsFirstPress) {
  SceneObject& canvasObject = MakeCanvas();
  Canvas& canvas = *canvasObject.GetComponent<Canvas>();
  canvas.wideReference = {1440, 1080};
  SceneObject& o = Element("button", canvasObject, {0, 0}, {0, 0});
  int clicks = 0;
  MakeButton(o, clicks).Object().GetComponent<Image>()->cornerRadius = 10;
  Text& label = o.AddComponent<Text>("go");
  label.fontSize = 40;
  auto& p = o.AddComponent<Placement>();
  p.tall = Placement::Spot::At({0, 0}, {0, 0}, {100.3f, 200.7f}, {100, 50});
  p.tall.fontSize = 40;
  p.tall.cornerRadius = 10;
  p.wide = Placement::Spot::At({1, 1}, {1, 1}, {-20, -20}, {300, 150});
  p.wide.fontSize = 30;
  p.wide.cornerRadius = 5;
  auto& rt = *o.GetComponent<RectTransform>();
  Frames(1);
  EXPECT_EQ(rt.AnchoredPosition(), (Vec2{100.3f, 200.7f}));

  engine.SetScreenSize({1280, 720});  // a 1920 x 1080 canvas, 2/3 of a pixel a unit
  Tap({1280 - 20 * 2 / 3.0f - 100, 20 * 2 / 3.0f + 50});
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(rt.AnchorMin(), (Vec2{1, 1}));
  EXPECT_EQ(rt.SizeDelta(), (Vec2{300, 150}));
  EXPECT_EQ(label.fontSize, 30);
  EXPECT_EQ(o.GetComponent<Image>()->cornerRadius, 5);

  engine.SetScreenSize({540, 960});
  Frames(1);
  EXPECT_EQ(rt.AnchorMin(), (Vec2{0, 0}));
  EXPECT_EQ(rt.Pivot(), (Vec2{0, 0}));
  EXPECT_EQ(rt.AnchoredPosition(), (Vec2{100.3f, 200.7f}));
  EXPECT_EQ(rt.SizeDelta(), (Vec2{100, 50}));
  EXPECT_EQ(label.fontSize, 40);

  // New spots are put in place by the next layout, though nothing else changed.
  p.Set(Placement::Spot::At({0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {10, 10}), p.wide);
  Frames(1);
  EXPECT_EQ(rt.SizeDelta(), (Vec2{10, 10}));
  EXPECT_EQ(rt.LocalRect().width, 10);
  EXPECT_EQ(rt.ScreenBounds().width, 5);
}

TEST_F(UiTest, CanvasRectangleIsTheWholeCanvas) {
  auto& rt = MakeCanvas().GetComponent<Canvas>()->Rect();
  EXPECT_EQ(rt.Rect(), (UiRect{0, 0, 1080, 1920}));
  EXPECT_EQ(rt.SizeDelta().x, 1080);
  engine.SetScreenSize({1280, 720});
  Frames(1);
  EXPECT_EQ(rt.Width(), 1280 / 0.375f);
  EXPECT_EQ(rt.Height(), 1920);
}

// Game code measures the canvas and moves elements in single precision; these results must come
// out to the last bit.
TEST_F(UiTest, SinglePrecisionResultsThatGameCodeRelies) {
  // A square sized by a 1080-wide canvas: 1080 / 18 gives 60 x 60.
  SceneObject& canvas = MakeCanvas();
  float w = canvas.GetComponent<RectTransform>()->SizeDelta().x;
  auto& square = *Element("square", canvas, {0.5f, 0.5f}, {0.5f, 0.5f}).GetComponent<RectTransform>();
  square.SetSizeDelta({w * 0.055555556f, w * 0.055555556f});
  EXPECT_EQ(square.Width(), 60);
  EXPECT_EQ(square.Height(), 60);

  // On a 1000-wide canvas a third of 0.65999997 of the width is 219.99998, not 220.
  engine.SetScreenSize({500, 960});
  SceneObject& narrow = MakeCanvas("Narrow");
  narrow.GetComponent<Canvas>()->referenceResolution = {1000, 1920};
  Frames(1);
  float canvasWidth = narrow.GetComponent<Canvas>()->Rect().Rect().width;
  ASSERT_EQ(canvasWidth, 1000);
  auto& highlight = *Element("highlight", narrow, {0, 0}, {0, 0}, {0, 0}, {100, 20}).GetComponent<RectTransform>();
  highlight.SetSizeDelta({canvasWidth * 0.65999997f / 3, highlight.SizeDelta().y});
  EXPECT_EQ(highlight.Width(), 219.99998f);
  EXPECT_EQ(highlight.Height(), 20);

  // Moving 20 % of the remaining distance per step from 300 units away: the anchored position
  // reads back what was set, so the move stops after 37 steps.
  highlight.SetAnchoredPosition({0, 10});
  const float target = 300;
  int steps = 0;
  for (float d = 1; std::fabs(d) >= 0.1f; ++steps) {
    float x = highlight.AnchoredPosition().x;
    d = target - x;
    highlight.SetAnchoredPosition({x + d * 0.2f, highlight.AnchoredPosition().y});
  }
  EXPECT_EQ(steps, 37);
  EXPECT_EQ(highlight.AnchoredPosition().y, 10);
}

}  // namespace
}  // namespace qf::test
