// The screen manager's motions, tabs and highlight, the shape wheel and the selection bar.

#include <map>
#include <string>
#include <utility>

#include "content/GameMenu.h"
#include "content/Tuning.h"
#include "menus/ScreenManager.h"
#include "menus/Tab.h"
#include "menus/TabsAnimationManager.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/UiSystem.h"
#include "run/Names.h"
#include "selection/CircularBar.h"
#include "selection/Item.h"
#include "selection/ItemsBar.h"
#include "tests/game/GameFixture.h"

namespace game_test {
namespace {

using qf::Vec2;
using qf::Vec3;

class MenuTest : public CourseTest {
 protected:
  MenuTest() {
    gm = &Controller(true);
    qf::SceneObject& canvasObject = engine.CreateObject("Canvas");
    canvas = &canvasObject.AddComponent<qf::Canvas>();
    screensRT = &engine.CreateObject("Screens", &canvasObject).AddComponent<qf::RectTransform>();
    screensRT->Set({0, 1}, {1, 2}, {0, 0}, {0, 0});
    tabsRT = &engine.CreateObject("Tabs", &canvasObject).AddComponent<qf::RectTransform>();
    tabsRT->Set({0, -1}, {1, 0}, {0, 0}, {0, 0});
    popup = &engine.CreateObject("Popup", &canvasObject).AddComponent<qf::RectTransform>();
    popup->GetTransform().SetLocalScale({0, 0, 0});
    qf::SceneObject& dimObject = engine.CreateObject("Dim", &canvasObject);
    dim = &dimObject.AddComponent<qf::Image>();
    dim->color = {0, 0, 0, 0};
    dimObject.SetActive(false);
    screens = &gm->Object().AddComponent<ScreenManager>();
    screens->screensRT = screensRT;
    screens->tabsMenueRT = tabsRT;
    screens->background = dim;
  }
  int StepsUntil(const std::function<bool()>& done, int limit = 1000) {
    int n = 0;
    while (!done() && n < limit) {
      engine.RunFrame(0.02);
      ++n;
    }
    return n;
  }
  GameManager* gm = nullptr;
  qf::Canvas* canvas = nullptr;
  qf::RectTransform *screensRT = nullptr, *tabsRT = nullptr, *popup = nullptr;
  qf::Image* dim = nullptr;
  ScreenManager* screens = nullptr;
};

TEST_F(MenuTest, ScreensSlideInInThirtyOneStepsAndOutInAHundredThirtyFive) {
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

TEST_F(MenuTest, PopAndFadeEndExactlyWhereThePartsSay) {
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

TEST_F(MenuTest, TheHighlightIsAThirdOfTheTabFieldAndTakesThirtySevenStepsForThreeHundredUnits) {
  engine.SetScreenSize({1000, 1920});
  canvas->referenceResolution = {1000, 1920};
  qf::SceneObject& h = engine.CreateObject("Highlight", &canvas->Object());
  auto& highlightRT = h.AddComponent<qf::RectTransform>();
  highlightRT.Set({0, 0}, {0, 0}, {0, 0}, {100, 10}, {0, 0.5f});
  auto& anim = gm->Object().AddComponent<TabsAnimationManager>();
  anim.highlightRT = &highlightRT;
  anim.canvas = canvas;
  // The shipped tab bar: three tabs of 0.22 each.
  anim.tabWidth = Tuning::Get().Ui("Menu", "Tab").Number("width");
  anim.tabCount = static_cast<int>(kMenuScreens.size());
  qf::UiSystem ui(engine);
  engine.AddSystem(&ui);
  Frames(2);
  EXPECT_EQ(anim.hightlightWidth(), 219.99998f);
  EXPECT_EQ(highlightRT.SizeDelta().x, 219.99998f);

  // A tab whose left edge is 0.3 of the canvas: 300 units from the highlight at 0.
  qf::SceneObject& t = engine.CreateObject("SettingsMenue", &canvas->Object());
  t.AddComponent<qf::RectTransform>().Set({0.3f, 0}, {0.5f, 0.1f}, {0, 0}, {0, 0});
  auto& mark = engine.CreateObject("Mark", &t).AddComponent<qf::Image>();
  auto& tab = t.AddComponent<Tab>();
  tab.name = "SettingsMenue";
  Frames(1);
  highlightRT.SetAnchoredPosition({0, 0});
  anim.Highlight(tab.Object());
  int steps = StepsUntil([&] { return anim.TaskCount() == 0; });
  EXPECT_EQ(steps, 37);
  EXPECT_NEAR(highlightRT.AnchoredPosition().x, 300, 0.1f);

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
  engine.RemoveSystem(&ui);
}

class WheelTest : public MenuTest {
 protected:
  WheelTest() {
    qf::SceneObject& barObject = engine.CreateObject("CircularBar");
    barObject.transform.SetPosition({0, -130, 10});
    bar = &barObject.AddComponent<CircularBar>();
    qf::SceneObject& wheelObject = engine.CreateObject("ItemsBar", &barObject);
    wheel = &wheelObject.AddComponent<ItemsBar>();
    bar->itemsBar = wheel;
    const Shape* shapes[4] = {A.get(), B.get(), C.get(), D.get()};
    for (int i = 0; i < 4; ++i) {
      qf::SceneObject& o = engine.CreateObject("Item" + std::to_string(i), &wheelObject);
      auto& builder = o.AddComponent<ShapeGenerator>();
      builder.prefabCube = &cube;
      builder.shape = shapes[i];
      // Item 2 opens at a level, as the shipped data sets it.
      Item& item = AddSelectorItem(o, {"", i == 2 ? "Item01" : "NormalItem"});
      item.index = i;
    }
    qf::SceneObject& backdrop = engine.CreateObject("Backdrop", &barObject);
    backdrop.transform.SetLocalPosition({0, 100, 6});
    backdrop.AddComponent<qf::BoxCollider>().size = {80, 40, 1};
    screens->circularBar = bar;
    gm->circularBar = bar;
    gm->screenManager = screens;  // added after the controller was created
    // What the controller hands the selector when it spawns the avatar, and the scene's wiring of
    // a selection back to it.
    bar->player = gm->player;
    bar->itemSelected = [this] { gm->OnSelectItem(); };
    engine.AddSystem(&ui);  // it tells taps from drags
    Frames(2);
  }
  void Pointer(qf::InputEvent::Type type, Vec2 at) {
    qf::Input::Queue({type, at, qf::Key::None, {}});
    Frames(1);
  }
  CircularBar* bar = nullptr;
  ItemsBar* wheel = nullptr;
  qf::UiSystem ui{engine};
};

TEST_F(WheelTest, GetItemAndSnapTargetsFollowTheTruncatingRules) {
  struct Case {
    float angle;
    int item;  // -1: none
  };
  for (Case c : {Case{0, 0}, Case{9.9f, 0}, Case{10, 1}, Case{-5, 0}, Case{35, 3}, Case{40, -1}, Case{355, -1}}) {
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
  wheel->SetAngle(20);
  struct Case {
    float dragPixels;  // positive: to the left
    float expected;
  };
  // 140 pixels are about 5 world units at the wheel: a turn of about 1 degree.
  for (Case c : {Case{140, 30}, Case{-140, 10}, Case{5, 20}}) {
    wheel->SetAngle(20);
    Frames(30);
    qf::Input::Queue({qf::InputEvent::Type::PointerDown, {270, 480}, qf::Key::None, {}});
    qf::Input::Queue({qf::InputEvent::Type::PointerMove, {270 - c.dragPixels, 480}, qf::Key::None, {}});
    qf::Input::Queue({qf::InputEvent::Type::PointerUp, {270 - c.dragPixels, 480}, qf::Key::None, {}});
    Frames(3);
    EXPECT_EQ(wheel->currentAngle, c.expected) << c.dragPixels;
  }
}

TEST_F(WheelTest, UnlockRulesFollowTheStoredLevel) {
  // Every rule as the shipped builder and data make it.
  std::map<std::string, Item*> items;
  for (const char* rule : {"NormalItem", "Item01", "Item02", "Item03", "Item04"}) {
    items[rule] = &AddSelectorItem(engine.CreateObject(rule), {"", rule});
  }
  struct Case {
    int level;  // the stored, zero-based index
    bool item01, item02;
  };
  for (Case c : {Case{0, false, false}, Case{6, false, false}, Case{7, true, false}, Case{19, true, false},
                 Case{20, true, true}}) {
    store.SetInt("CurrentLevel", c.level);
    EXPECT_TRUE(items["NormalItem"]->Available()) << c.level;
    EXPECT_EQ(items["Item01"]->Available(), c.item01) << c.level;
    EXPECT_EQ(items["Item02"]->Available(), c.item02) << c.level;
    EXPECT_FALSE(items["Item03"]->Available()) << c.level;
    EXPECT_FALSE(items["Item04"]->Available()) << c.level;
  }
  // What the bar shows under the wheel.
  const std::pair<const char*, const char*> conditions[] = {{"NormalItem", "Normal Item"},
                                                            {"Item01", "Pass Level 8"},
                                                            {"Item02", "Pass Level 20"},
                                                            {"Item03", "Be In The First 20"},
                                                            {"Item04", "Be In The First 10"}};
  for (auto [rule, text] : conditions) EXPECT_EQ(items[rule]->Condition(), text) << rule;
  // A level rule given no level stays shut.
  store.SetInt("CurrentLevel", 1000);
  EXPECT_FALSE(Item01().Available());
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
  EXPECT_EQ(wheel->currentAngle, 10);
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

// A press that wanders past the drag threshold is a drag to the end, even back over where it
// began; a tap's jitter below it is still a tap. Over the front item and over a button alike.
TEST_F(WheelTest, APressThatMovedPastTheDragThresholdIsNeverATap) {
  screens->ShowCircularBar();
  StepsUntil([&] { return bar->showed; });
  Frames(40);
  const float threshold = qf::UiSystem::DragThreshold(engine.ScreenSize());
  ASSERT_EQ(threshold, 10);  // 2 % of the 500 pixels across
  using T = qf::InputEvent::Type;

  // The same press on a plain button of the interface: a click only while it stayed put.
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
    if (!bar->showed) screens->ShowCircularBar();  // a selection lowered it
    StepsUntil([&] { return bar->showed; });
    gm->HidePlayer();
    wheel->SetAngle(10);
    Frames(2);
    auto p = qf::Input::ScreenPointOf(wheel->Object().Child(1).Child(0));
    ASSERT_TRUE(p);
    Pointer(T::PointerDown, *p);
    Pointer(T::PointerMove, {p->x + c.away, p->y});
    Pointer(T::PointerUp, {p->x + c.end, p->y});
    Frames(30);
    EXPECT_EQ(store.GetInt("SelectedShape"), c.tap ? 1 : 0) << c.away;
    EXPECT_EQ(bar->showed, !c.tap) << c.away;
    EXPECT_EQ(wheel->currentAngle, 10) << c.away;  // back where it began: no turn either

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
TEST_F(MenuTest, TheShippedWheelShowsTheFrontItemsNeighboursWhole) {
  Menu menu = BuildMenu(engine, canvas->Object(), GameContent::Get());
  CircularBar& bar = *menu.circularBar;
  screens->circularBar = &bar;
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

TEST_F(MenuTest, AHideDuringTheShowSlideStillTakesTheMenuAway) {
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
