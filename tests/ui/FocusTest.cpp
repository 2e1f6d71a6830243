// The keyboard focus ring on a small interface: where arrows and Tab take it, what Return does,
// which controls it passes over, and what the game may claim.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/ui/InputField.h"
#include "platform/ui/Text.h"
#include "platform/ui/UiDrawList.h"
#include "tests/ui/UiFixture.h"

namespace qf::test {
namespace {

class FocusTest : public UiTest {
 protected:
  // Five buttons on a screen, in hierarchy order A B C D E:
  //   A   B   C      (top row)
  //   D       E      (E a little lower than D)
  void SetUp() override {
    canvas = &MakeCanvas();
    Place("A", 0.1f, 0.8f);
    Place("B", 0.45f, 0.8f);
    Place("C", 0.8f, 0.8f);
    Place("D", 0.1f, 0.4f);
    Place("E", 0.8f, 0.3f);
    ui.Focus().SetDefault(engine.Find("B"));
    Frames(1);
  }
  void Place(const std::string& name, float x, float y) {
    SceneObject& o = Element(name, *canvas, {x, y}, {x + 0.1f, y + 0.1f});
    MakeButton(o, clicks[name]);
  }
  std::string Focused() const {
    SceneObject* f = ui.Focus().Focused();
    return f ? f->Name() : "";
  }

  SceneObject* canvas = nullptr;
  std::map<std::string, int> clicks;
};

TEST_F(FocusTest, ArrowsGoToTheNearestControlThatWayAndTabGoesInHierarchyOrder) {
  EXPECT_EQ(Focused(), "B");  // where it rests before any key
  struct Case {
    const char* from;
    Key key;
    const char* to;
  };
  const Case cases[] = {
      {"A", Key::Right, "B"}, {"B", Key::Right, "C"}, {"C", Key::Right, "C"},  // nothing further: stays
      {"A", Key::Down, "D"},  {"C", Key::Down, "E"},  {"B", Key::Down, "D"},   // D is nearer below than E
      {"E", Key::Left, "D"},  {"D", Key::Up, "A"},    {"E", Key::Up, "C"},
      {"A", Key::Tab, "B"},   {"C", Key::Tab, "D"},   {"E", Key::Tab, "A"},  // wraps
  };
  for (const Case& c : cases) {
    ui.Focus().SetFocus(engine.Find(c.from));
    PressKey(c.key);
    EXPECT_EQ(Focused(), c.to) << c.from << " " << KeyName(c.key);
  }
  ui.Focus().SetFocus(engine.Find("A"));
  Input::Queue({InputEvent::Type::KeyDown, {}, Key::Shift, {}});
  PressKey(Key::Tab);
  EXPECT_EQ(Focused(), "E");  // Shift+Tab goes back, and wraps
}

TEST_F(FocusTest, ReturnAndSpaceClickTheFocusedButtonOnlyAndUseTheKey) {
  bool gameSawReturn = false;
  struct Probe : Component {
    bool* saw = nullptr;
    void OnUpdate() override {
      if (Input::KeyReleased(Key::Return)) *saw = true;
    }
  };
  engine.CreateObject("Probe").AddComponent<Probe>().saw = &gameSawReturn;
  PressKey(Key::Return);
  ui.Focus().SetFocus(engine.Find("D"));
  PressKey(Key::Space);
  EXPECT_EQ(clicks["B"], 1);
  EXPECT_EQ(clicks["D"], 1);
  EXPECT_EQ(clicks["A"] + clicks["C"] + clicks["E"], 0);
  EXPECT_FALSE(gameSawReturn);
}

TEST_F(FocusTest, PassesOverCoveredInactiveAndUnfocusableControlsAndComesBackToRest) {
  engine.Find("D")->SetActive(false);
  engine.Find("C")->GetComponent<Button>()->focusable = false;
  ui.Focus().SetFocus(engine.Find("A"));
  PressKey(Key::Down);
  EXPECT_EQ(Focused(), "E");  // D is gone: the next one below
  ui.Focus().SetFocus(engine.Find("A"));
  PressKey(Key::Right);
  PressKey(Key::Right);
  EXPECT_EQ(Focused(), "E");  // C takes no focus: the next one that way, lower down

  // A pop-up over the whole screen with one button: the focus goes to what can be reached.
  SceneObject& popup = Element("Popup", *canvas, {0, 0}, {1, 1});
  popup.AddComponent<Image>();
  int okClicks = 0;
  MakeButton(Element("Ok", popup, {0.4f, 0.4f}, {0.6f, 0.5f}), okClicks);
  Frames(1);
  EXPECT_EQ(Focused(), "");  // the default is covered: it rests nowhere, and Return does nothing
  PressKey(Key::Return);
  EXPECT_EQ(okClicks, 0);
  PressKey(Key::Down);
  EXPECT_EQ(Focused(), "Ok");  // the first key brings it in
  PressKey(Key::Left);
  EXPECT_EQ(Focused(), "Ok");  // the buttons under the pop-up are out of reach
  PressKey(Key::Return);
  EXPECT_EQ(okClicks, 1);
  EXPECT_EQ(clicks["B"], 0);

  popup.transform.SetLocalScale({0, 0, 0});  // popped out
  Frames(1);
  EXPECT_EQ(Focused(), "B");  // back where it rests
}

TEST_F(FocusTest, AClaimedKeyIsLeftToTheGame) {
  struct Claimer : Component {};
  auto& owner = engine.CreateObject("Claimer").AddComponent<Claimer>();
  bool claimLeft = true;
  ui.Focus().AddClaim([&claimLeft](Key k, SceneObject*) { return claimLeft && k == Key::Left; }, &owner);
  PressKey(Key::Left);
  EXPECT_EQ(Focused(), "B");
  claimLeft = false;
  PressKey(Key::Left);
  EXPECT_EQ(Focused(), "A");
  engine.Destroy(&owner.Object());
  Frames(1);
  claimLeft = true;  // its owner is gone: the claim no longer counts
  PressKey(Key::Right);
  PressKey(Key::Left);
  EXPECT_EQ(Focused(), "A");
}

TEST_F(FocusTest, TheRingIsDrawnAroundTheFocusUntilThePointerIsUsed) {
  ui.Focus().color = {1, 0, 1, 1};
  auto ringQuads = [this](Vec2& lo, Vec2& hi) {
    UiDrawList list;
    ui.Collect(list);
    int n = 0;
    lo = {1e9f, 1e9f};
    hi = {-1e9f, -1e9f};
    for (const UiDrawItem& item : list.items) {
      if (!(item.color == Color{1, 0, 1, 1})) continue;
      ++n;
      lo = {std::min(lo.x, item.min.x), std::min(lo.y, item.min.y)};
      hi = {std::max(hi.x, item.max.x), std::max(hi.y, item.max.y)};
    }
    return n;
  };
  Vec2 lo, hi;
  EXPECT_EQ(ringQuads(lo, hi), 0);  // resting where it starts, before any key: no ring
  PressKey(Key::Tab);
  PressKey(Key::Left);
  ASSERT_EQ(Focused(), "B");
  ASSERT_EQ(ringQuads(lo, hi), 4);
  auto* rt = engine.Find("B")->GetComponent<RectTransform>();
  Vec2 c = rt->ScreenCenter();
  EXPECT_LT(lo.x, c.x);
  EXPECT_GT(hi.x, c.x);
  EXPECT_TRUE(rt->ContainsScreenPoint(c));
  EXPECT_FALSE(rt->ContainsScreenPoint(lo));  // outside the control, not over it
  Tap({1, 1});
  EXPECT_EQ(ringQuads(lo, hi), 0);
  PressKey(Key::Tab);
  EXPECT_EQ(ringQuads(lo, hi), 4);
}

// A field is edited as soon as a key brings the ring onto it: the typing of that frame and after
// goes in, and the letters reach nothing else. Tab, Up and Down leave it and move the ring on.
TEST_F(FocusTest, AFieldTheRingLandsOnTakesTheTypingAndTabUpAndDownLeaveIt) {
  // F sits between B above and D, E below.
  SceneObject& o = Element("F", *canvas, {0.4f, 0.6f}, {0.6f, 0.7f});
  InputField& field = o.AddComponent<InputField>();
  field.textComponent = &Element("FText", o, {0, 0}, {1, 1}).AddComponent<Text>();
  struct Probe : Component {
    std::string* saw = nullptr;
    void OnUpdate() override {
      for (Key k : {Key::E, Key::Q, Key::Down}) {
        if (Input::KeyReleased(k)) *saw += std::string(KeyName(k)) + " ";
      }
    }
  };
  std::string gameSaw;
  engine.CreateObject("Probe").AddComponent<Probe>().saw = &gameSaw;
  Frames(1);

  ui.Focus().SetFocus(engine.Find("B"));
  // One frame: the arrow, then a letter typed.
  Input::QueueKey(Key::Down);
  Input::Queue({InputEvent::Type::Text, {}, Key::None, "e"});
  Input::QueueKey(Key::E);
  Frames(1);
  EXPECT_EQ(Focused(), "F");
  EXPECT_TRUE(field.IsFocused());
  EXPECT_EQ(field.GetText(), "e");
  Input::Queue({InputEvent::Type::Text, {}, Key::None, "q"});
  Input::QueueKey(Key::Q);
  Frames(1);
  EXPECT_EQ(field.GetText(), "eq");
  EXPECT_EQ(gameSaw, "");

  struct Case {
    Key key;
    const char* to;
  };
  for (const Case& c : {Case{Key::Down, "D"}, Case{Key::Up, "B"}, Case{Key::Tab, "A"}}) {  // F is last: Tab wraps
    ui.Focus().SetFocus(&o);
    field.Focus();
    PressKey(c.key);
    EXPECT_FALSE(field.IsFocused()) << KeyName(c.key);
    EXPECT_EQ(Focused(), c.to) << KeyName(c.key);
  }
  EXPECT_EQ(field.GetText(), "eq");
}

}  // namespace
}  // namespace qf::test
