// What scripts and the trace see: the click event, the "ui" field of the state dump, clicking a
// widget by name, and the draw list the renderer gets.

#include "platform/ui/Animator.h"
#include "platform/ui/Image.h"
#include "platform/ui/Text.h"
#include "tests/ui/UiFixture.h"

namespace qf::test {
namespace {

// Checks what the UI reports to the outside: trace events, the state dump, the lookup of a
// widget's screen point and the collected draw list. The fixture listens to the trace, appending
// click names to a list and keeping the latest state dump, so a test acts, emits the state and
// then compares. Expected numbers are window pixels with y pointing down, while elements are laid
// out in canvas units with y pointing up, two units to a pixel. The last test covers animator
// triggers and needs no trace, so it uses the plain UI fixture.
class UiTraceTest : public UiTest {
 protected:
  UiTraceTest() {
    // The lambda captures this, so the listener must not outlive the fixture; the returned id is
    // what the destructor uses to remove it.
    listener_ = Trace::AddListener([this](std::string_view ev, const Trace::Fields& f) {
      if (ev == "click") clicks.push_back(f.value("name", ""));
      if (ev == "state") state = f;
    });
  }
  ~UiTraceTest() override { Trace::RemoveListener(listener_); }

  std::vector<std::string> clicks;
  // Replaced whole by each dump, so entries from an earlier dump cannot satisfy a later check.
  Trace::Fields state;

 private:
  int listener_ = 0;
};

TEST_F(UiTraceTest, ClicksAreTracedByNameBeforeTheHandlersRun) {
  SceneObject& canvas = MakeCanvas();
  int handled = 0;
  Button& b = MakeButton(Element("LeaderboardButton", canvas, {0, 0}, {1, 0.1f}), handled);
  std::vector<size_t> tracedBefore;  // events already traced when a handler runs
  // Added after the counting handler from MakeButton. It records how many clicks were traced so
  // far: 1 on the first click shows that the event came before the handler.
  b.AddClickHandler([&] { tracedBefore.push_back(clicks.size()); });
  Tap({270, 940});
  EXPECT_EQ(clicks, (std::vector<std::string>{"LeaderboardButton"}));
  EXPECT_EQ(handled, 1);
  b.Click();  // code clicking a button is traced the same way
  EXPECT_EQ(clicks.size(), 2u);
  EXPECT_EQ(tracedBefore, (std::vector<size_t>{1, 2}));
}

TEST_F(UiTraceTest, StateListsActiveLabels) {
  SceneObject& canvas = MakeCanvas();
  Element("ScoreText", canvas, {0, 0}, {1, 1}).AddComponent<Text>("Score: 3");
  SceneObject& screen = Element("Screen", canvas, {0, 0}, {1, 1});
  Element("BestScoreText", screen, {0, 0}, {1, 1}).AddComponent<Text>("Best: 7");
  Element("Hidden", canvas, {0, 0}, {1, 1}).AddComponent<Text>("no").Object().SetActive(false);
  engine.CreateObject("NotOnACanvas").AddComponent<Text>("no");
  Trace::EmitState();
  // Compared as a whole, so the inactive label and the one outside a canvas would fail the test if
  // they were listed.
  EXPECT_EQ(state["ui"], (Trace::Fields{{"ScoreText", "Score: 3"}, {"BestScoreText", "Best: 7"}}));
  screen.SetActive(false);
  engine.Find("ScoreText")->GetComponent<Text>()->SetText("Score: 4");
  Trace::EmitState();
  EXPECT_EQ(state["ui"], (Trace::Fields{{"ScoreText", "Score: 4"}}));
}

// Each entry is left, top, width, height and opacity. Panel covers the lower half of the canvas,
// units 0 to 960 from the bottom, which gives top 480 and height 480 in pixels.
TEST_F(UiTraceTest, StateGivesEveryShownWidgetItsScreenRectangleAndOpacity) {
  SceneObject& canvas = MakeCanvas();
  SceneObject& panel = Element("Panel", canvas, {0, 0}, {1, 0.5f});
  panel.AddComponent<Image>().color = {0, 0, 1, 0.5f};
  Element("Label", panel, {0, 0}, {1, 1}).AddComponent<Text>("5").color = {1, 1, 1, 0.8f};
  Element("Blank", panel, {0, 0}, {0.5f, 1}).AddComponent<Text>("");
  SceneObject& ring = Element("Ring", panel, {0, 0}, {0.5f, 0.5f});
  ring.AddComponent<Image>().fillMethod = Image::FillMethod::Radial;
  ring.GetComponent<Image>()->SetFillAmount(0);
  Element("Dup", canvas, {0, 0.9f}, {0.1f, 1});
  Element("Dup", canvas, {0.9f, 0.9f}, {1, 1});
  // Turned a quarter about its centre: the rectangle bounds what it covers.
  Element("Turned", canvas, {0.5f, 0.5f}, {0.5f, 0.5f}, {-100, -50}, {100, 50}).transform.SetLocalEulerAngles({0, 0, 90});
  SceneObject& popped = Element("Popped", canvas, {0, 0}, {1, 1});
  Element("OnPopped", popped, {0, 0}, {1, 1}).AddComponent<Image>();
  // The zero scale also removes the child, which has an image and a full-size rectangle of its
  // own.
  popped.transform.SetLocalScale({0, 0, 1});
  // Starts 10 units above the canvas top, so no part of it is on screen.
  Element("SlidAway", canvas, {0, 1}, {1, 2}, {0, 10}, {0, 10}).AddComponent<Image>();
  Element("HalfOut", canvas, {0.5f, 0}, {1.5f, 0.1f}).AddComponent<Image>();

  Trace::EmitState();
  const Trace::Fields& rects = state["rects"];
  // A failed ASSERT returns from this lambda only, so the remaining widgets are still checked. The
  // key and size checks come first because the loop indexes without checking.
  auto is = [&](const char* name, std::vector<float> want) {
    ASSERT_TRUE(rects.contains(name)) << name;
    ASSERT_EQ(rects[name].size(), 5u) << name;
    for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(rects[name][i].get<float>(), want[i], 1e-3) << name << " " << i;
  };
  is("Canvas", {0, 0, 540, 960, 0});
  is("Panel", {0, 480, 540, 480, 0.5f});
  // The label's own alpha; the panel's 0.5 is not multiplied in.
  is("Label", {0, 480, 540, 480, 0.8f});
  is("Blank", {0, 480, 270, 480, 0});  // draws nothing
  is("Ring", {0, 720, 270, 240, 0});   // an empty fill draws nothing
  is("Dup", {0, 0, 54, 96, 0});
  is("Dup#2", {486, 0, 54, 96, 0});
  // 200 x 100 units are 100 x 50 pixels; the quarter turn swaps them to 50 x 100 around the window
  // centre (270, 480).
  is("Turned", {270 - 25, 480 - 50, 50, 100, 0});
  // Not clipped to the window: the rectangle runs from 270 to 810 although the window ends at 540.
  is("HalfOut", {270, 864, 540, 96, 1});
  EXPECT_FALSE(rects.contains("Popped"));
  EXPECT_FALSE(rects.contains("OnPopped"));
  EXPECT_FALSE(rects.contains("SlidAway"));
}

TEST_F(UiTraceTest, ClickByNameLandsOnTheWidget) {
  SceneObject& canvas = MakeCanvas();
  SceneObject& bar = Element("Tabs", canvas, {0, 0}, {1, 0.1f});
  int main = 0, settings = 0;
  MakeButton(Element("MainMenue", bar, {0, 0}, {0.5f, 1}), main);
  SceneObject& s = Element("SettingsMenue", bar, {0.5f, 0}, {1, 1});
  MakeButton(s, settings);
  bar.transform.SetLocalScale({0.5f, 1, 1});  // the locator sees scale too

  auto point = Input::ScreenPointOf(s);
  ASSERT_TRUE(point.has_value());
  // Halved about its centre, the bar spans pixels 135 to 405. Its right half is 270 to 405, with
  // the middle at 337.5; without the scale it would be 405.
  EXPECT_FLOAT_EQ(point->x, 270 + 67.5f);
  EXPECT_FLOAT_EQ(point->y, 960 - 48);
  Input::QueueTap(*point);
  Frames(2);
  EXPECT_EQ(settings, 1);
  EXPECT_EQ(main, 0);
  EXPECT_EQ(clicks, (std::vector<std::string>{"SettingsMenue"}));

  // Not on an active canvas: the UI has no point for it.
  canvas.SetActive(false);
  EXPECT_FALSE(Input::ScreenPointOf(s).has_value());
}

TEST_F(UiTraceTest, AGoneSystemLeavesNothingBehind) {
  SceneObject& canvas = MakeCanvas();
  SceneObject& label = Element("ScoreText", canvas, {0, 0}, {1, 1});
  label.AddComponent<Text>("Score: 1");
  {
    // Never removed by hand: its destructor at the end of the block has to undo the registration.
    UiSystem second(engine);
    engine.AddSystem(&second);
    Frames(1);
  }
  // A provider, locator or system entry left behind would reach a dead object here (the
  // sanitizer build reports it).
  Frames(1);
  Trace::EmitState();
  EXPECT_EQ(state["ui"], (Trace::Fields{{"ScoreText", "Score: 1"}}));
  // The first system's locator must survive the second system's teardown.
  EXPECT_TRUE(Input::ScreenPointOf(label).has_value());
}

TEST_F(UiTraceTest, DrawListIsInHierarchyOrderInPixels) {
  SceneObject& canvas = MakeCanvas();
  SceneObject& panel = Element("Panel", canvas, {0, 0}, {1, 0.5f});
  Image& back = panel.AddComponent<Image>();
  back.color = {0, 0, 1, 0.5f};
  back.cornerRadius = 20;
  SceneObject& timer = Element("Timer", panel, {0.5f, 0.5f}, {0.5f, 0.5f}, {-100, -100}, {100, 100});
  Image& ring = timer.AddComponent<Image>();
  ring.fillMethod = Image::FillMethod::Radial;
  // Below the range on purpose; the item is still drawn, with its fill clamped to 0.
  ring.SetFillAmount(-0.3f);
  Text& label = Element("Label", panel, {0, 0}, {1, 1}).AddComponent<Text>("5");
  label.fontSize = 80;
  SceneObject& spinner = Element("Spinner", canvas, {1, 1}, {1, 1}, {-200, -200}, {0, 0});
  spinner.AddComponent<Image>().texture = "loading.png";
  spinner.transform.SetLocalEulerAngles({0, 0, 90});
  timer.transform.SetLocalScale({0.5f, 0.5f, 1});  // popping in, about its pivot

  UiDrawList list;
  ui.Collect(list);
  // The canvas adds no item of its own. Timer precedes Label because it was created first under
  // the same panel.
  ASSERT_EQ(list.items.size(), 4u);
  const UiDrawItem& p = list.items[0];
  EXPECT_EQ(p.kind, UiDrawItem::Kind::Quad);
  EXPECT_EQ(p.min, (Vec2{0, 480}));
  EXPECT_EQ(p.max, (Vec2{540, 960}));
  EXPECT_EQ(p.cornerRadius, 10);
  EXPECT_EQ(p.color, back.color);
  const UiDrawItem& t = list.items[1];
  // Centred on the panel at pixel (270, 720). 200 units become 100 pixels, and the object's own
  // half scale leaves 50, so 25 to each side.
  EXPECT_EQ(t.min, (Vec2{245, 695}));
  EXPECT_EQ(t.max, (Vec2{295, 745}));
  EXPECT_EQ(t.fill, UiDrawItem::Fill::Radial);
  EXPECT_EQ(t.fillAmount, 0);
  const UiDrawItem& l = list.items[2];
  EXPECT_EQ(l.kind, UiDrawItem::Kind::Text);
  EXPECT_EQ(l.text, "5");
  EXPECT_EQ(l.fontSize, 40);
  const UiDrawItem& s = list.items[3];
  EXPECT_EQ(s.texture, "loading.png");
  EXPECT_NEAR(s.rotationDegrees, 90, 1e-3);
  // The spinner is a square of 100 pixels in the top right corner, so a quarter turn about its
  // centre covers the same area.
  EXPECT_NEAR(s.min.x, 440, 1e-3);
  EXPECT_NEAR(s.max.y, 100, 1e-3);
}

TEST_F(UiTest, AnimatorTriggersCallTheirHandlers) {
  SceneObject& o = engine.CreateObject("Screens");
  Animator& animator = o.AddComponent<Animator>();
  std::vector<std::string> fired;
  Recorder& owner = AddRecorder(engine.CreateObject("owner"), "owner");
  animator.AddTriggerHandler("MainMenue", [&] { fired.push_back("main"); });
  animator.AddTriggerHandler("SettingsMenue", [&] { fired.push_back("settings"); }, &owner);
  // Registers another handler while the handlers of this trigger are running, which must not
  // disturb the run in progress.
  animator.AddTriggerHandler("MainMenue", [&] {
    fired.push_back("main again");
    animator.AddTriggerHandler("Later", [&] { fired.push_back("later"); });
  });
  animator.SetTrigger("MainMenue");
  animator.SetTrigger("NoSuchScreen");
  animator.SetTrigger("SettingsMenue");
  EXPECT_EQ(fired, (std::vector<std::string>{"main", "main again", "settings"}));
  engine.Destroy(&owner);
  Frames(1);
  animator.SetTrigger("SettingsMenue");  // its owner is gone: nothing runs
  animator.SetTrigger("Later");
  EXPECT_EQ(fired.back(), "later");
  // Three from the first round plus "later"; a fifth entry would mean that the destroyed owner's
  // handler still ran.
  EXPECT_EQ(fired.size(), 4u);
}

}  // namespace
}  // namespace qf::test
