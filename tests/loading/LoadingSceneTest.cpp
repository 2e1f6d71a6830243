// The loading scene's components against a real engine and UI system: the slider fill and the
// scene it opens, the label's dots, the logo's threshold, the spinning image and Percently.

#include <cmath>
#include <string>
#include <vector>

#include "loading/AlphaFade.h"
#include "loading/LoadingImage.h"
#include "loading/LoadingSlider.h"
#include "loading/LoadingText.h"
#include "loading/Logo.h"
#include "loading/Percently.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Text.h"
#include "run/Names.h"
#include "tests/ui/UiFixture.h"

using namespace game;  // the game's classes, under test

namespace {

using qf::SceneObject;
using qf::Vec2;
using qf::Vec3;

// Scenes "Start" (built by the test), "Second" and "Game", in that order, so the build position
// and the name a component opens can both be told apart.
class LoadingTest : public qf::test::UiTest {
 protected:
  void Scenes(std::function<void(qf::Engine&)> start) {
    engine.RegisterScene("Start", std::move(start));
    engine.RegisterScene("Second", [](qf::Engine&) {});
    engine.RegisterScene("Game", [](qf::Engine&) {});
    ASSERT_TRUE(engine.LoadSceneNow("Start"));
  }
  const std::string& SceneName() const { return engine.CurrentScene().Name(); }

  // Runs 60 Hz frames until the scene changes (or `limit` seconds); returns the game time then.
  double RunUntilSceneChanges(double limit) {
    while (SceneName() == "Start" && engine.Time() < limit) engine.RunFrame(1.0 / 60);
    return engine.Time();
  }

  SceneObject& Canvas() {
    SceneObject& o = engine.CreateObject("Canvas");
    o.AddComponent<qf::Canvas>();
    return o;
  }
  SceneObject& Element(const std::string& name, SceneObject& parent) {
    SceneObject& o = engine.CreateObject(name, &parent);
    o.AddComponent<qf::RectTransform>();
    return o;
  }

  // A slider bound to a LoadingSlider as the loading scene binds it.
  void SliderScene(float seconds) {
    Scenes([this, seconds](qf::Engine&) {
      SceneObject& o = Element("LoadingSlider", Canvas());
      slider = &o.AddComponent<qf::Slider>();
      auto& loading = o.AddComponent<LoadingSlider>();
      loading.seconds = seconds;
      loading.sceneToOpen = names::kGameScene;
      slider->AddValueChangedHandler([&loading](float) { loading.OnValueChange(); }, &loading);
    });
  }

  qf::Slider* slider = nullptr;
};

class SliderSeconds : public LoadingTest, public ::testing::WithParamInterface<float> {};

TEST_P(SliderSeconds, OpensGameWhenTheFillReachesOne) {
  const float seconds = GetParam();
  SliderScene(seconds);
  // Half way the slider is half full and the scene has not changed.
  while (engine.Time() < seconds * 0.5 - 1e-9) engine.RunFrame(1.0 / 60);
  EXPECT_NEAR(slider->Value(), 0.5f, 0.01f);
  EXPECT_EQ(SceneName(), "Start");
  double opened = RunUntilSceneChanges(seconds + 1);
  EXPECT_EQ(SceneName(), "Game");
  // In the fixed step that reaches 1: one 0.02 s step of slack for the single-precision sum.
  EXPECT_GE(opened, seconds - 1e-6);
  EXPECT_LE(opened, seconds + 0.021 + 1.0 / 60);
}

INSTANTIATE_TEST_SUITE_P(Loading, SliderSeconds, ::testing::Values(3.0f, 1.5f));

TEST_F(LoadingTest, ValueChangesBelowOneOpenNothingAndOneOpensGame) {
  SliderScene(100);  // too slow to fill during the test
  Frames(1);
  for (float v : {0.2f, 0.99f, 0.999999f}) {
    slider->SetValue(v);
    Frames(1);
    EXPECT_EQ(SceneName(), "Start") << v;
  }
  slider->SetValue(1);
  Frames(1);
  EXPECT_EQ(SceneName(), "Game");
}

TEST_F(LoadingTest, LabelCyclesThroughFourTextsOneChangeEachPointSeconds) {
  qf::Text* label = nullptr;
  Scenes([&](qf::Engine&) {
    SceneObject& o = Element("LoadingText", Canvas());
    label = &o.AddComponent<qf::Text>("Wait");
    o.AddComponent<LoadingText>().pointSeconds = 0.25f;
  });
  // Every text the label shows, with the time it first showed.
  std::vector<std::string> texts{label->GetText()};
  std::vector<double> times{0};
  while (engine.Time() < 1.6) {
    engine.RunFrame(1.0 / 60);
    if (label->GetText() != texts.back()) {
      texts.push_back(label->GetText());
      times.push_back(engine.Time());
    }
  }
  const std::vector<std::string> expected = {"Wait",     "Loading .", "Loading ..", "Loading ...",
                                             "Loading ", "Loading .", "Loading .."};
  EXPECT_EQ(texts, expected);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i], 0.25 * static_cast<double>(i), 1.0 / 60 + 1e-9);
}

TEST_F(LoadingTest, LogoOpensBuildPositionOneOnceItsAlphaDropsBelowTenOf255) {
  qf::Image* image = nullptr;
  Scenes([&](qf::Engine&) {
    SceneObject& o = Element("Logo", Canvas());
    image = &o.AddComponent<qf::Image>();
    o.AddComponent<Logo>();
  });
  const float threshold = 10.0f / 255.0f;
  // Checked every frame: values at or above the threshold keep the scene, the next lower
  // float opens position 1 (not the scene named "Game").
  for (float alpha : {1.0f, 0.5f, threshold}) {
    image->color.a = alpha;
    Frames(3);
    ASSERT_EQ(SceneName(), "Start") << alpha;
  }
  image->color.a = std::nextafter(threshold, 0.0f);
  Frames(1);
  EXPECT_EQ(SceneName(), "Second");
}

TEST_F(LoadingTest, SpinningImageTurnsOnceASecondCounterClockwiseAtAnyFrameRate) {
  struct Case {
    double frameTime;
    int frames;
    Vec3 right;  // where the object's +x points afterwards
  };
  const Case cases[] = {
      {1.0 / 60, 15, {0, 1, 0}},   // a quarter turn
      {1.0 / 20, 10, {-1, 0, 0}},  // half a turn
      {1.0 / 30, 30, {1, 0, 0}},   // a whole turn
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frameTime);
    SceneObject& o = Element("LoadingImage", Canvas());
    o.AddComponent<qf::Image>();
    o.AddComponent<LoadingImage>();
    Frames(1, 0);  // start-up
    Frames(c.frames, c.frameTime);
    Vec3 right = o.transform.Right();
    EXPECT_NEAR(right.x, c.right.x, 1e-3f);
    EXPECT_NEAR(right.y, c.right.y, 1e-3f);
    EXPECT_NEAR(right.z, c.right.z, 1e-3f);
  }
}

TEST_F(LoadingTest, PercentlyMakesTheElementSquareAtOneEighteenthOfTheCanvasWidth) {
  struct Case {
    qf::Vec2Int screen;
    float side;
  };
  const Case cases[] = {
      {{1080, 1920}, 60},
      {{540, 960}, 60},  // the same 1080-unit canvas at half scale
      {{1280, 720}, qf::Canvas::SizeFor({1280, 720}, {1080, 1920}).x * (1.0f / 18.0f)},
  };
  SceneObject& canvas = Canvas();
  SceneObject& o = Element("Knob", canvas);
  o.GetComponent<qf::RectTransform>()->SetSizeDelta({10, 300});
  o.AddComponent<Percently>().canavs = canvas.GetComponent<qf::Canvas>();
  for (const Case& c : cases) {
    engine.SetScreenSize(c.screen);
    Frames(1);
    EXPECT_EQ(o.GetComponent<qf::RectTransform>()->SizeDelta(), (Vec2{c.side, c.side}));
  }
}

}  // namespace
