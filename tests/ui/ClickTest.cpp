// Pointer hits and clicks: nested anchors under canvas scaling, inactive parents, overlaps,
// press-and-release pairing, scale and rotation, and the pointer-on-UI flag for 3D picking.

#include "tests/ui/UiFixture.h"

#include "platform/ui/Text.h"

namespace qf::test {
namespace {

class ClickTest : public UiTest {
 protected:
  SceneObject& canvas = MakeCanvas();

  // A button in the canvas's bottom-right quarter: a panel over that quarter holds it in its own
  // lower-left quarter, inset by 10 canvas units.
  SceneObject& QuarterButton(int& clicks) {
    SceneObject& panel = Element("Panel", canvas, {0.5f, 0}, {1, 0.5f});
    SceneObject& b = Element("Play", panel, {0, 0}, {0.5f, 0.5f}, {10, 10}, {-10, -10});
    MakeButton(b, clicks);
    return b;
  }

  // A canvas point (y up) in pixels (y down), by the scale rule.
  Vec2 Pixel(float x, float y) const {
    Vec2 size = Canvas::SizeFor(engine.ScreenSize(), {1080, 1920});
    float s = Canvas::ScaleFor(engine.ScreenSize(), {1080, 1920});
    return {x * s, (size.y - y) * s};
  }
};

TEST_F(ClickTest, HitsFollowNestedAnchorsOnEveryWindowShape) {
  for (Vec2Int window : {Vec2Int{540, 960}, Vec2Int{1280, 720}, Vec2Int{1080, 2340}}) {
    SCOPED_TRACE(testing::Message() << window.x << "x" << window.y);
    engine.SetScreenSize(window);
    int clicks = 0;
    SceneObject& b = QuarterButton(clicks);
    Vec2 size = Canvas::SizeFor(window, {1080, 1920});
    float x0 = size.x / 2 + 10, x1 = size.x * 0.75f - 10, y0 = 10, y1 = size.y / 4 - 10;
    struct Probe {
      Vec2 canvasPoint;
      bool hits;
    };
    const Probe probes[] = {
        {{x0 + 1, y0 + 1}, true}, {{x1 - 1, y1 - 1}, true}, {{(x0 + x1) / 2, (y0 + y1) / 2}, true},
        {{x0 - 2, y0 + 5}, false}, {{x1 + 2, y0 + 5}, false}, {{x0 + 5, y1 + 2}, false}, {{x0 + 5, y0 - 2}, false},
    };
    int expected = 0;
    for (const Probe& p : probes) {
      Tap(Pixel(p.canvasPoint.x, p.canvasPoint.y));
      expected += p.hits ? 1 : 0;
      EXPECT_EQ(clicks, expected) << "at " << p.canvasPoint.x << "," << p.canvasPoint.y;
    }
    engine.Destroy(b.Parent());
    Frames(1);
  }
}

TEST_F(ClickTest, ButtonsUnderInactiveObjectsAreNotHit) {
  int clicks = 0;
  SceneObject& b = QuarterButton(clicks);
  Vec2 centre = Pixel(1080 * 0.625f, 1920 * 0.125f);
  b.Parent()->SetActive(false);
  Tap(centre);
  EXPECT_EQ(clicks, 0);
  EXPECT_FALSE(Input::PointerOnUi());
  b.Parent()->SetActive(true);
  Tap(centre);
  EXPECT_EQ(clicks, 1);
}

// The layout stands while nothing under a canvas changes; a change above the canvas (its holder
// turned off, or the canvas moved under another canvas) must still reach the hits, and cubes
// built and destroyed out in the world must not disturb them.
TEST_F(ClickTest, ChangesAboveACanvasReachItsHitsAndChangesElsewhereLeaveThem) {
  int clicks = 0;
  SceneObject& holder = engine.CreateObject("Holder");
  canvas.SetParent(&holder, false);
  SceneObject& b = QuarterButton(clicks);
  Vec2 centre = Pixel(1080 * 0.625f, 1920 * 0.125f);
  Tap(centre);
  EXPECT_EQ(clicks, 1);

  SceneObject& world = engine.CreateObject("World");
  for (int i = 0; i < 3; ++i) engine.CreateObject("Cube", &world).AddComponent<Image>();
  Tap(centre);
  EXPECT_EQ(clicks, 2);
  engine.Destroy(&world);
  Tap(centre);
  EXPECT_EQ(clicks, 3);

  holder.SetActive(false);
  Tap(centre);
  EXPECT_EQ(clicks, 3);
  holder.SetActive(true);
  Tap(centre);
  EXPECT_EQ(clicks, 4);

  // Nested under a canvas turned off, it is no longer a root canvas of its own and goes dark too.
  SceneObject& outer = MakeCanvas("Outer");
  outer.SetActive(false);
  canvas.SetParent(&outer, false);
  Tap(centre);
  EXPECT_EQ(clicks, 4);
  canvas.SetParent(&holder, false);
  Tap(centre);
  EXPECT_EQ(clicks, 5);
  (void)b;
}

TEST_F(ClickTest, TopmostHitWinsAndLabelsPassItOn) {
  int under = 0, over = 0;
  SceneObject& a = Element("Under", canvas, {0, 0}, {1, 1});
  MakeButton(a, under);
  SceneObject& b = Element("Over", canvas, {0, 0}, {1, 1});
  MakeButton(b, over);
  // The over button's label and icon cover its centre; hits on them still reach the button.
  Element("Label", b, {0, 0}, {1, 1}).AddComponent<Text>("Play");
  Element("Icon", b, {0.25f, 0.25f}, {0.75f, 0.75f}).AddComponent<Image>();
  Vec2 centre = Pixel(540, 960);
  Tap(centre);
  EXPECT_EQ(over, 1);
  EXPECT_EQ(under, 0);

  // A panel drawn on top shields both buttons, unless it lets hits through.
  SceneObject& panel = Element("Panel", canvas, {0, 0}, {1, 1});
  Image& shade = panel.AddComponent<Image>();
  Tap(centre);
  EXPECT_EQ(over + under, 1);
  EXPECT_FALSE(Input::PointerOnUi());  // a panel is not a widget: 3D picking may use the press
  shade.raycastTarget = false;
  Tap(centre);
  EXPECT_EQ(over, 2);

  // A button that is not interactable takes no click and still hides the one below.
  b.GetComponent<Button>()->interactable = false;
  Tap(centre);
  EXPECT_EQ(over, 2);
  EXPECT_EQ(under, 0);
}

TEST_F(ClickTest, AClickNeedsThePressAndTheReleaseOnTheSameButton) {
  int left = 0, right = 0;
  MakeButton(Element("Left", canvas, {0, 0}, {0.5f, 1}), left);
  MakeButton(Element("Right", canvas, {0.5f, 0}, {1, 1}), right);
  Vec2 l = Pixel(270, 960), r = Pixel(810, 960);

  Down(l);
  Up(r);
  Down(r);
  Move(l);
  Up(l);
  EXPECT_EQ(left + right, 0);

  // Wandering off and coming back before the release is a drag: no click. A wobble within the
  // drag threshold still clicks.
  Down(l);
  Move(r);
  Move(l);
  Up(l);
  EXPECT_EQ(left + right, 0);
  const float wobble = UiSystem::DragThreshold(engine.ScreenSize()) - 1;
  Down(l);
  Move({l.x + wobble, l.y});
  Up(l);
  EXPECT_EQ(left, 1);
  EXPECT_EQ(right, 0);

  // Deactivated while held: the release finds nothing to click.
  Down(r);
  engine.Find("Right")->SetActive(false);
  Up(r);
  EXPECT_EQ(right, 0);
}

TEST_F(ClickTest, PressesOnWidgetsAreMarkedForThe3DPicking) {
  int clicks = 0;
  MakeButton(Element("B", canvas, {0, 0}, {0.5f, 0.5f}), clicks);
  Down(Pixel(100, 100));
  EXPECT_TRUE(Input::PointerOnUi());
  Up(Pixel(100, 100));
  EXPECT_TRUE(Input::PointerOnUi());
  Tap(Pixel(900, 1800));
  EXPECT_FALSE(Input::PointerOnUi());
}

TEST_F(ClickTest, ScaleAndRotationShapeTheHitArea) {
  int clicks = 0;
  // 400 x 100 centred on the canvas, pivot at its centre.
  SceneObject& b = Element("Wide", canvas, {0.5f, 0.5f}, {0.5f, 0.5f}, {-200, -50}, {200, 50});
  MakeButton(b, clicks);
  Vec2 nearEnd = Pixel(540 + 180, 960), above = Pixel(540, 960 + 150), centre = Pixel(540, 960);

  // Popped out: nothing to hit, not even at the centre.
  b.transform.SetLocalScale({0, 0, 0});
  Tap(centre);
  EXPECT_EQ(clicks, 0);

  // Half size about the pivot: the centre hits, the old end does not.
  b.transform.SetLocalScale({0.5f, 0.5f, 1});
  Tap(centre);
  Tap(nearEnd);
  EXPECT_EQ(clicks, 1);

  // Turned a quarter: the button now stands upright.
  b.transform.SetLocalScale({1, 1, 1});
  b.transform.SetLocalEulerAngles({0, 0, 90});
  Tap(nearEnd);
  EXPECT_EQ(clicks, 1);
  Tap(above);
  EXPECT_EQ(clicks, 2);

  // A parent's scale carries over to the child.
  b.transform.SetLocalEulerAngles({0, 0, 0});
  SceneObject& holder = Element("Holder", canvas, {0, 0}, {1, 1});
  b.SetParent(&holder, false);
  holder.transform.SetLocalScale({0.25f, 1, 1});
  Tap(nearEnd);
  EXPECT_EQ(clicks, 2);
  Tap(Pixel(540 + 40, 960));
  EXPECT_EQ(clicks, 3);
}

}  // namespace
}  // namespace qf::test
