// The screen manager's motions, tabs and highlight, the shape wheel and the selection bar, on the
// game scene as the game builds it.

#include <cctype>
#include <string>

#include "content/GameMenu.h"
#include "content/GameScene.h"
#include "content/Tuning.h"
#include "gameplay/GameManager.h"
#include "menus/ScreenManager.h"
#include "menus/Tab.h"
#include "menus/TabsAnimationManager.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"
#include "platform/ui/UiSystem.h"
#include "run/Names.h"
#include "selection/CircularBar.h"
#include "selection/Item.h"
#include "selection/ItemsBar.h"
#include "tests/game/GameFixture.h"

using namespace game;  // the game's classes, under test

namespace game_test {
namespace {

using qf::Vec2;
using qf::Vec3;

// The whole game scene, from the shipped builders, on a 1:2 screen: the screens, tab bar, pop-up,
// dimming background and wheel are the shipped ones, wired to the shipped controller.
class GameSceneFixture : public FreshEngineFixture {
 protected:
  GameSceneFixture() {
    engine.AddSystem(&ui);  // the menu's focus ring is set on it; it tells taps from drags
    // Loaded as a scene is, so every creation step runs after the whole scene is built.
    engine.RegisterScene(std::string(names::kGameScene), [](qf::Engine& e) { BuildGameScene(e, qf::GameSettings{}); });
    engine.LoadSceneNow(names::kGameScene);
    qf::SceneObject* controller = engine.FindWithTag(std::string(names::kControllerTag));
    gm = controller->GetComponent<GameManager>();
    screens = controller->GetComponent<ScreenManager>();
    canvas = screens->screensRT->Object().Parent()->GetComponent<qf::Canvas>();
    screensRT = screens->screensRT.Get();
    tabsRT = screens->tabsMenueRT.Get();
    popup = screens->registeringMenueRT.Get();
    dim = screens->background.Get();
  }
  ~GameSceneFixture() override { engine.RemoveSystem(&ui); }
  int StepsUntil(const std::function<bool()>& done, int limit = 1000) {
    int n = 0;
    while (!done() && n < limit) {
      engine.RunFrame(0.02);
      ++n;
    }
    return n;
  }
  Tab& TabOf(MenuScreen screen) { return *engine.Find(std::string(ScreenName(screen)))->GetComponent<Tab>(); }

  qf::UiSystem ui{engine};
  GameManager* gm = nullptr;
  ScreenManager* screens = nullptr;
  qf::Canvas* canvas = nullptr;
  qf::RectTransform *screensRT = nullptr, *tabsRT = nullptr, *popup = nullptr;
  qf::Image* dim = nullptr;
};

// One suite per behaviour, all on the game scene.
using ScreenMotionTest = GameSceneFixture;
using TabHighlightTest = GameSceneFixture;
using WheelFitTest = GameSceneFixture;

TEST_F(ScreenMotionTest, ScreensSlideInInThirtyOneStepsAndOutInAHundredThirtyFive) {
  // Start-up starts the show slide on its own.
  int in = StepsUntil([] { return ScreenManager::screensAreReady; });
  EXPECT_EQ(in, 31);
  EXPECT_NEAR(screensRT->AnchorMin().y, 0, 0.002f);
  screens->Hide();
  EXPECT_FALSE(ScreenManager::screensAreReady);  // at once, before anything moves
  int out = StepsUntil([&] { return std::fabs(tabsRT->AnchorMax().y) < 0.001f; });
  EXPECT_EQ(out, 135);
  EXPECT_EQ(screens->TaskCount(), 0);
}

TEST_F(ScreenMotionTest, PopAndFadeEndExactlyWhereThePartsSay) {
  screens->ShowScreen(popup);
  int steps = StepsUntil([&] { return popup->GetTransform().LocalScale().x >= 1; });
  EXPECT_EQ(popup->GetTransform().LocalScale(), (Vec3{1, 1, 0}));
  EXPECT_NEAR(steps, 26, 1);
  screens->HideScreen(popup);
  StepsUntil([&] { return popup->GetTransform().LocalScale().x <= 0; });
  EXPECT_EQ(popup->GetTransform().LocalScale(), (Vec3{0, 0, 0}));

  screens->ShowBackground();
  EXPECT_TRUE(dim->Object().ActiveSelf());
  engine.RunFrame(0.02);  // its first fixed step
  EXPECT_NEAR(dim->color.a, 0.04f, 1e-6f);
  Frames(30);
  float shown = dim->color.a;
  EXPECT_GE(shown, 0.8f);
  EXPECT_LT(shown, 0.84f);
  screens->HideBackground();
  engine.RunFrame(0.02);
  EXPECT_NEAR(dim->color.a, shown - 0.04f, 1e-6f);  // from where the fade-in ended
  Frames(30);
  EXPECT_FALSE(dim->Object().ActiveSelf());
}

// A pop-up closed while it still opens ends closed, with its background gone, however soon; one
// opened again while it still closes ends open over the background.
TEST_F(ScreenMotionTest, APopThatTurnsRoundEndsWhereTheLastRequestSaid) {
  for (int stepsBetween : {1, 7, 20}) {
    screens->ShowBackground();
    screens->ShowScreen(popup);
    Frames(stepsBetween);
    screens->HideScreen(popup);
    screens->HideBackground();
    Frames(60);
    EXPECT_EQ(popup->GetTransform().LocalScale().x, 0) << stepsBetween;
    EXPECT_FALSE(screens->PopUpShown()) << stepsBetween;
    EXPECT_FALSE(dim->Object().ActiveSelf()) << stepsBetween;

    screens->ShowBackground();
    screens->ShowScreen(popup);
    Frames(40);
    screens->HideScreen(popup);
    screens->HideBackground();
    Frames(stepsBetween);
    screens->ShowBackground();
    screens->ShowScreen(popup);
    Frames(60);
    EXPECT_EQ(popup->GetTransform().LocalScale().x, 1) << stepsBetween;
    EXPECT_TRUE(dim->Object().ActiveSelf()) << stepsBetween;
    EXPECT_GE(dim->color.a, 0.8f) << stepsBetween;
    screens->HideScreen(popup);
    screens->HideBackground();
    Frames(60);
  }
}

TEST_F(TabHighlightTest, TheHighlightIsAThirdOfTheTabFieldAndTakesThirtySevenStepsForThreeHundredUnits) {
  engine.SetScreenSize({1080, 1920});  // the canvas's reference screen: 1080 units across
  auto& anim = *gm->Object().GetComponent<TabsAnimationManager>();
  qf::RectTransform& highlightRT = *anim.highlightRT;
  Frames(2);
  EXPECT_FLOAT_EQ(anim.hightlightWidth(), 237.6f);
  EXPECT_FLOAT_EQ(highlightRT.SizeDelta().x, 237.6f);

  // The settings tab, with the highlight put 300 units left of the tab's left edge.
  Tab& tab = TabOf(MenuScreen::Settings);
  ASSERT_TRUE(tab.activeImage);
  qf::Image& mark = *tab.activeImage;
  const float tabLeft = tab.Object().GetComponent<qf::RectTransform>()->AnchorMin().x * anim.canvasWidth();
  Frames(1);
  highlightRT.SetAnchoredPosition({tabLeft - 300, highlightRT.AnchoredPosition().y});
  anim.Highlight(tab.Object());
  int steps = StepsUntil([&] { return anim.TaskCount() == 0; });
  EXPECT_EQ(steps, 37);
  EXPECT_NEAR(highlightRT.AnchoredPosition().x, tabLeft, 0.1f);

  // The mark fades in past 1 and out past 0, unclamped.
  std::vector<float> alphas;
  tab.SetActive(true);
  for (int i = 0; i < 8; ++i) {
    engine.RunFrame(0.02);
    alphas.push_back(mark.color.a);
  }
  EXPECT_NEAR(alphas[0], 0.2f, 1e-5f);
  EXPECT_NEAR(alphas[4], 1.0f, 1e-5f);  // 0.99999994: not above 1, so it goes on
  EXPECT_NEAR(alphas[5], 1.2f, 1e-5f);
  EXPECT_NEAR(alphas[6], 1.2f, 1e-5f);  // ended
}

// The shipped wheel, with the selector open as its tab opens it once the screens are in.
class WheelTest : public GameSceneFixture {
 protected:
  WheelTest() {
    bar = screens->circularBar.Get();
    wheel = bar->itemsBar.Get();
    StepsUntil([] { return ScreenManager::screensAreReady; });
    OpenSelector();
  }
  void OpenSelector() {
    TabOf(MenuScreen::PlayerSelector).Object().GetComponent<qf::Button>()->Click();
    StepsUntil([&] { return bar->showed; });
  }
  void Pointer(qf::InputEvent::Type type, Vec2 at) {
    qf::Input::Queue({type, at, qf::Key::None, {}});
    Frames(1);
  }
  CircularBar* bar = nullptr;
  ItemsBar* wheel = nullptr;
};

TEST_F(WheelTest, GetItemAndSnapTargetsFollowTheTruncatingRules) {
  struct Case {
    float angle;
    int item;  // -1: none
  };
  const float step = wheel->offsetBetweenChild;
  const float pastTheLast = step * static_cast<float>(wheel->Object().ChildCount());
  for (Case c : {Case{0, 0}, Case{0.99f * step, 0}, Case{step, 1}, Case{-0.5f * step, 0}, Case{3.5f * step, 3},
                 Case{pastTheLast, -1}, Case{355, -1}}) {
    Item* it = wheel->GetItem(c.angle);
    EXPECT_EQ(it ? it->index : -1, c.item) << c.angle;
  }
  // A snap towards 0 from just below 360 takes the short way and ends.
  wheel->SetAngle(355);
  wheel->GoToAngle(0);
  int steps = StepsUntil([&] { return wheel->TaskCount() == 0; }, 200);
  EXPECT_LT(steps, 200);
  EXPECT_TRUE(wheel->WheelAngle() < 0.2f || wheel->WheelAngle() > 359.8f);
}

TEST_F(WheelTest, ADragTurnsOneItemInItsDirectionAndATapSnapsBack) {
  screens->ShowCircularBar();
  StepsUntil([&] { return bar->showed; });
  const float step = wheel->offsetBetweenChild;
  wheel->SetAngle(2 * step);
  struct Case {
    float dragPixels;  // positive: to the left
    float expected;
  };
  // Pressed on the backdrop above the items, where a tap hits no item. 140 pixels are about 5
  // world units at the wheel: a turn of about 1 degree.
  qf::SceneObject* backdrop = engine.Find("WheelBackdrop");
  ASSERT_NE(backdrop, nullptr);
  auto onBackdrop = engine.MainCamera()->WorldToScreenPoint(backdrop->transform.Position() + Vec3{0, 12, 0});
  ASSERT_TRUE(onBackdrop);
  const Vec2 at{onBackdrop->x, onBackdrop->y};
  for (Case c : {Case{140, 3 * step}, Case{-140, step}, Case{5, 2 * step}}) {
    wheel->SetAngle(2 * step);
    Frames(30);
    qf::Input::Queue({qf::InputEvent::Type::PointerDown, at, qf::Key::None, {}});
    qf::Input::Queue({qf::InputEvent::Type::PointerMove, {at.x - c.dragPixels, at.y}, qf::Key::None, {}});
    qf::Input::Queue({qf::InputEvent::Type::PointerUp, {at.x - c.dragPixels, at.y}, qf::Key::None, {}});
    Frames(3);
    EXPECT_EQ(wheel->currentAngle, c.expected) << c.dragPixels;
  }
}

TEST_F(WheelTest, UnlockRulesFollowTheStoredLevel) {
  struct Case {
    int level;
    bool item01, item02;
  };
  for (Case c : {Case{6, false, false}, Case{7, true, false}, Case{19, true, false}, Case{20, true, true}}) {
    store.SetInt("CurrentLevel", c.level);
    // As the shipped builder and data make them.
    Item& a = AddSelectorItem(engine.CreateObject("Item01"), {"", "Item01"});
    Item& b = AddSelectorItem(engine.CreateObject("Item02"), {"", "Item02"});
    EXPECT_EQ(a.Available(), c.item01) << c.level;
    EXPECT_EQ(b.Available(), c.item02) << c.level;
  }
  EXPECT_FALSE(Item03().Available());
  EXPECT_FALSE(Item04().Available());
  EXPECT_EQ(AddSelectorItem(engine.CreateObject("Item01"), {"", "Item01"}).Condition(), "Pass Level 8");
}

TEST_F(WheelTest, TapsTurnTheWheelOrSelectAndLockedItemsStoreNothing) {
  screens->ShowCircularBar();
  StepsUntil([&] { return bar->showed; });
  Frames(40);
  // Tapping item 1's preview (beside the current one) turns the wheel to it.
  auto tapOn = [&](int index) {
    qf::SceneObject& item = wheel->Object().Child(index);
    auto p = qf::Input::ScreenPointOf(item.Child(0));
    ASSERT_TRUE(p);
    qf::Input::QueueTap(*p);
    Frames(2);
  };
  tapOn(1);
  EXPECT_EQ(wheel->currentAngle, wheel->offsetBetweenChild);
  Frames(40);
  tapOn(1);  // now the current one: selected and stored
  EXPECT_EQ(store.GetInt("SelectedShape"), 1);
  EXPECT_FALSE(bar->showed);  // the selector goes down
  EXPECT_EQ(bar->SelectedItem()->index, 1);

  // A locked current item: the store keeps the earlier choice.
  store.SetInt("CurrentLevel", 0);
  bar->SelectItem(wheel->Object().Child(2).GetComponent<Item>());
  EXPECT_EQ(store.GetInt("SelectedShape"), 1);
  // A stored position the wheel does not have reads as the first item.
  store.SetInt("SelectedShape", 99);
  EXPECT_EQ(bar->SelectedItem()->index, 0);
}

// Under the highlight the front shape's name, as the wheel turns; on its corner the check while the
// front item is the stored choice and the lock while it is locked, never both.
TEST_F(WheelTest, TheFrontItemShowsItsNameAndIsMarkedChosenOrLocked) {
  store.SetInt("CurrentLevel", 0);  // Item01 and Item02 locked
  store.SetInt("SelectedShape", 1);
  auto shown = [&](const char* name) {
    qf::SceneObject* o = engine.Find(name);
    return o && o->ActiveInHierarchy();
  };
  auto* nameText = engine.Find("ItemNameText")->GetComponent<qf::Text>();
  for (int index = 0; index < wheel->Object().ChildCount(); ++index) {
    wheel->SetAngle(wheel->offsetBetweenChild * static_cast<float>(index));
    Frames(2);
    const Item& item = *wheel->Object().Child(index).GetComponent<Item>();
    SCOPED_TRACE(item.shape()->name);
    std::string upper = item.shape()->name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(nameText->GetText(), upper);
    EXPECT_EQ(shown("ItemChosenMark"), index == 1);
    EXPECT_EQ(shown("ItemLockMark"), !item.Available());
    EXPECT_EQ(nameText->color.a < 1, !item.Available()) << "dimmed while locked";
  }
}

TEST_F(WheelTest, TheSelectorRisesOnceAndTheLowerGuardHolds) {
  screens->ShowCircularBar();
  StepsUntil([&] { return bar->showed; });
  EXPECT_GE(bar->GetTransform().Position().y, -100);
  float y = bar->GetTransform().Position().y;
  wheel->SetAngle(30);
  screens->ShowCircularBar();  // already up: nothing, the wheel is not turned either
  Frames(5);
  EXPECT_EQ(bar->GetTransform().Position().y, y);
  EXPECT_EQ(wheel->currentAngle, 30);
  screens->HideCircularBar();
  Frames(60);
  float low = bar->GetTransform().Position().y;
  EXPECT_GT(low, -120);
  EXPECT_LE(low, -119);
  bar->showed = true;
  screens->HideCircularBar();  // passes its guard, clears the flags, ends without moving
  EXPECT_FALSE(bar->showed);
  Frames(3);
  EXPECT_EQ(bar->GetTransform().Position().y, low);
  bar->GetTransform().SetPosition({0, -125, 10});
  bar->showed = true;
  screens->HideCircularBar();  // at or below -120: nothing at all
  EXPECT_TRUE(bar->showed);
}

// Choosing on the wheel sinks it and goes back to the main screen; its tab then raises it again,
// however soon. (The tab once started the raise before the sink its own click adds, and the two
// held the wheel halfway for good.)
TEST_F(WheelTest, ItsTabOpensTheSelectorAgainAfterAChoice) {
  for (int framesBetween : {0, 5, 40}) {
    ASSERT_TRUE(bar->showed);
    // A tap on the front item chooses it.
    gm->HidePlayer();
    wheel->SetAngle(wheel->offsetBetweenChild);
    Frames(30);
    auto p = qf::Input::ScreenPointOf(wheel->Object().Child(1).Child(0));
    ASSERT_TRUE(p);
    Pointer(qf::InputEvent::Type::PointerDown, *p);
    Pointer(qf::InputEvent::Type::PointerUp, *p);
    ASSERT_FALSE(bar->showed) << framesBetween;
    EXPECT_TRUE(TabOf(MenuScreen::Main).Active());
    Frames(framesBetween);
    OpenSelector();
    EXPECT_TRUE(bar->showed) << framesBetween;
    EXPECT_GE(bar->GetTransform().Position().y, -100) << framesBetween;
  }
}

// A press that wanders past the drag threshold is a drag to the end, even back over where it
// began; a tap's jitter below it is still a tap. Over the front item and over a button alike.
TEST_F(WheelTest, APressThatMovedPastTheDragThresholdIsNeverATap) {
  screens->ShowCircularBar();
  StepsUntil([&] { return bar->showed; });
  Frames(40);
  const float threshold = qf::UiSystem::DragThreshold(engine.ScreenSize());
  ASSERT_EQ(threshold, 10);  // 2 % of the 500 pixels across
  using T = qf::InputEvent::Type;

  // The same press on a plain button of the interface: a click only while it stayed put. The
  // scene's own buttons under the wheel are the tabs, whose clicks change the screen.
  qf::SceneObject& button = engine.CreateObject("Button", &canvas->Object());
  button.AddComponent<qf::RectTransform>().Set({0.1f, 0.02f}, {0.4f, 0.08f}, {0, 0}, {0, 0});
  button.AddComponent<qf::Image>();
  int clicks = 0;
  button.AddComponent<qf::Button>().AddClickHandler([&] { ++clicks; });
  Frames(1);

  struct Case {
    float away;  // pixels right of the press point, before coming back
    float end;   // pixels right of it at the release
    bool tap;
  };
  const Case cases[] = {{60, 0, false}, {threshold + 1, 0, false}, {3, 3, true}, {threshold - 1, 2, true}};
  for (const Case& c : cases) {
    // Item 1 at the front, not yet chosen.
    store.SetInt("SelectedShape", 0);
    // A selection went back to the main screen and left the wheel sinking; its tab raises it again.
    if (!bar->showed) OpenSelector();
    gm->HidePlayer();
    wheel->SetAngle(wheel->offsetBetweenChild);
    Frames(2);
    auto p = qf::Input::ScreenPointOf(wheel->Object().Child(1).Child(0));
    ASSERT_TRUE(p);
    Pointer(T::PointerDown, *p);
    Pointer(T::PointerMove, {p->x + c.away, p->y});
    Pointer(T::PointerUp, {p->x + c.end, p->y});
    Frames(30);
    EXPECT_EQ(store.GetInt("SelectedShape"), c.tap ? 1 : 0) << c.away;
    EXPECT_EQ(bar->showed, !c.tap) << c.away;
    EXPECT_EQ(wheel->currentAngle, wheel->offsetBetweenChild) << c.away;  // back where it began: no turn either

    auto b = ui.ScreenPointOf(button);
    ASSERT_TRUE(b);
    int before = clicks;
    Pointer(T::PointerDown, *b);
    Pointer(T::PointerMove, {b->x + c.away, b->y});
    Pointer(T::PointerUp, {b->x + c.end, b->y});
    EXPECT_EQ(clicks - before, c.tap ? 1 : 0) << c.away;
  }
}

// The shipped wheel at its raised height: the items beside the front one show whole, in portrait
// and landscape.
TEST_F(WheelFitTest, TheShippedWheelShowsTheFrontItemsNeighboursWhole) {
  CircularBar& bar = *screens->circularBar;
  qf::Camera* camera = engine.MainCamera();
  ASSERT_NE(camera, nullptr);
  Frames(2);
  screens->ShowCircularBar();
  StepsUntil([&] { return bar.showed; });
  ItemsBar& wheel = *bar.itemsBar;
  const int items = wheel.Object().ChildCount();
  ASSERT_GE(items, 3);
  for (qf::Vec2Int size : {qf::Vec2Int{540, 960}, qf::Vec2Int{720, 1280}, qf::Vec2Int{1080, 2400},
                           qf::Vec2Int{480, 1040}, qf::Vec2Int{1280, 720}, qf::Vec2Int{480, 480}}) {
    engine.SetScreenSize(size);
    Frames(1);  // the wheel fits itself to the screen
    for (int front = 1; front < items - 1; ++front) {
      wheel.SetAngle(wheel.offsetBetweenChild * static_cast<float>(front));
      Frames(1);
      for (int side : {front - 1, front + 1}) {
        qf::SceneObject& item = wheel.Object().Child(side);
        ASSERT_GT(item.ChildCount(), 0);
        for (int i = 0; i < item.ChildCount(); ++i) {
          qf::Transform& cube = item.Child(i).transform;
          Vec3 half = cube.LossyScale() * 0.5f;
          for (Vec3 corner : {cube.Position() - half, cube.Position() + half}) {
            auto at = camera->WorldToScreenPoint(corner);
            ASSERT_TRUE(at);
            EXPECT_TRUE(at->x >= 0 && at->x <= static_cast<float>(size.x) && at->y >= 0 &&
                        at->y <= static_cast<float>(size.y))
                << size.x << "x" << size.y << " item " << side << " beside " << front << " at " << at->x << ","
                << at->y;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace game_test

namespace game_test {
namespace {

TEST_F(ScreenMotionTest, AHideDuringTheShowSlideStillTakesTheMenuAway) {
  Frames(10);  // the show slide is under way
  ASSERT_FALSE(ScreenManager::screensAreReady);
  screens->Hide();
  int steps = StepsUntil([&] { return std::fabs(tabsRT->AnchorMax().y) < 0.001f; }, 400);
  EXPECT_LT(steps, 400);
  EXPECT_NEAR(screensRT->AnchorMin().y, 1, 0.002f);
  EXPECT_FALSE(ScreenManager::screensAreReady);
}

}  // namespace
}  // namespace game_test
