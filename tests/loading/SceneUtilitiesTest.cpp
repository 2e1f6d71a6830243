// The small scene components: Rotator's rate, FPS's once-a-second count of fixed steps, and the
// lightmap records that LightMapScript and Tiling keep.

#include <string>
#include <vector>

#include "loading/FPS.h"
#include "loading/LightMapScript.h"
#include "loading/Rotator.h"
#include "loading/Tiling.h"
#include "platform/render/Lightmaps.h"
#include "platform/render/MeshRenderer.h"
#include "platform/ui/Text.h"
#include "tests/core/EngineFixture.h"

using namespace game;  // the game's classes, under test

namespace {

using qf::LightmapScaleOffset;
using qf::SceneObject;
using qf::Vec3;

class SceneUtilitiesTest : public qf::test::EngineTest {};

TEST_F(SceneUtilitiesTest, RotatorTurnsAngleTimesSpeedDegreesASecondInFixedSteps) {
  struct Case {
    Vec3 angle;
    float speed;
    double frameTime;
    int frames;
    Vec3 axis;
    float degrees;
  };
  const Case cases[] = {
      {{0, 90, 0}, 2, 1.0 / 60, 60, {0, 1, 0}, 180},
      {{0, 90, 0}, 2, 0.1, 10, {0, 1, 0}, 180},  // five fixed steps a frame: the same turn
      {{0, 90, 0}, 2, 1.0 / 60, 30, {0, 1, 0}, 90},
      {{0, 0, 30}, 0.5f, 1.0 / 60, 120, {0, 0, 1}, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    SceneObject& o = engine.CreateObject("Spinner");
    auto& rotator = o.AddComponent<Rotator>();
    rotator.angle = c.angle;
    rotator.speed = c.speed;
    Frames(1, 0);  // start-up
    Frames(c.frames, c.frameTime);
    const qf::Quat expected = qf::Quat::AngleAxis(c.degrees, c.axis);
    // Compared through the vectors they turn, so equal rotations with other Euler angles match.
    for (Vec3 v : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}) {
      Vec3 got = o.transform.Rotation() * v, want = expected * v;
      EXPECT_NEAR(got.x, want.x, 1e-3f);
      EXPECT_NEAR(got.y, want.y, 1e-3f);
      EXPECT_NEAR(got.z, want.z, 1e-3f);
    }
    engine.Destroy(&o);
  }
}

TEST_F(SceneUtilitiesTest, FpsShowsTheFixedStepsOfEachSecondOfFixedStepTime) {
  struct Case {
    double frameTime;
    const char* shown;
  };
  // 50 steps of 0.02 summed in floats stay just under 1, so the 51st is counted too; with five
  // steps a frame, all five of the frame that crosses 1 are.
  const Case cases[] = {{1.0 / 60, "51"}, {0.02, "51"}, {0.1, "55"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frameTime);
    SceneObject& o = engine.CreateObject("FPS");
    auto& label = o.AddComponent<qf::Text>("-");
    auto& fps = o.AddComponent<FPS>();
    Frames(1, 0);
    std::vector<std::string> shown;
    double until = engine.Time() + 2.5;
    while (engine.Time() < until) {
      // A refresh is the one thing that lowers the sum.
      float before = fps.stepe;
      engine.RunFrame(c.frameTime);
      if (fps.stepe < before) shown.push_back(label.GetText());
    }
    // Refreshed twice in 2.5 s, each time with the same count, and the count restarted.
    EXPECT_EQ(shown, (std::vector<std::string>{c.shown, c.shown}));
    engine.Destroy(&o);
    Frames(1, 0);
  }
}

class LightmapTest : public qf::test::EngineTest {
 protected:
  LightmapTest() { qf::Lightmaps::SetList({{"scene0.png"}, {"scene1.png"}}); }

  qf::MeshRenderer& Renderer(const std::string& name, SceneObject* parent = nullptr) {
    return engine.CreateObject(name, parent).AddComponent<qf::MeshRenderer>();
  }
  // A LightMapScript with its values set before its creation step, as a scene load makes it.
  LightMapScript& Script(std::vector<LightMapScript::RendererInfo> infos, std::vector<std::string> textures) {
    engine.BeginConstruction();
    auto& script = engine.CreateObject("Lights").AddComponent<LightMapScript>();
    script.J_renderer = std::move(infos);
    script.J_Lightmap = std::move(textures);
    engine.EndConstruction();
    return script;
  }
  static std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const qf::LightmapData& d : qf::Lightmaps::List()) out.push_back(d.colorTexture);
    return out;
  }
};

TEST_F(LightmapTest, OwnLightmapsFollowTheScenesAndRecordsPointPastThem) {
  qf::MeshRenderer& a = Renderer("A");
  qf::MeshRenderer& b = Renderer("B");
  const LightmapScaleOffset offsetA{0.5f, 0.5f, 0, 0.5f}, offsetB{0.25f, 0.25f, 0.75f, 0};
  Script({{&a, 1, offsetA}, {&b, 0, offsetB}}, {"own0.png", "own1.png", "own2.png"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"scene0.png", "scene1.png", "own0.png", "own1.png", "own2.png"}));
  EXPECT_EQ(a.lightmapIndex, 3);
  EXPECT_EQ(a.lightmapScaleOffset, offsetA);
  EXPECT_EQ(b.lightmapIndex, 2);
  EXPECT_EQ(b.lightmapScaleOffset, offsetB);
}

TEST_F(LightmapTest, AnEmptyRecordLeavesTheScenesLightmapsAlone) {
  qf::MeshRenderer& a = Renderer("A");
  Script({}, {"own0.png", "own1.png"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"scene0.png", "scene1.png"}));
  EXPECT_EQ(a.lightmapIndex, -1);
}

TEST_F(LightmapTest, TheRecordGathersEveryTilingInSceneOrder) {
  // The scene as the baking left it: renderers in the scene's own lightmaps, one nested.
  qf::MeshRenderer& a = Renderer("A");
  qf::MeshRenderer& b = Renderer("B", &a.Object());
  qf::MeshRenderer& c = Renderer("C");
  a.lightmapIndex = 1;
  b.lightmapIndex = 0;
  c.lightmapIndex = 2;
  c.lightmapScaleOffset = {0.5f, 0.5f, 0.5f, 0.5f};
  for (qf::MeshRenderer* r : {&a, &b, &c}) r->Object().AddComponent<Tiling>().DrawSceneAids();
  Renderer("NoTiling").lightmapIndex = 7;

  LightMapScript& script = Script({}, {});
  script.DrawSceneAids();  // not asked for: no record
  EXPECT_TRUE(script.J_renderer.empty());
  script.FillData = true;
  script.DrawSceneAids();
  EXPECT_FALSE(script.FillData);
  ASSERT_EQ(script.J_renderer.size(), 3u);
  const qf::MeshRenderer* order[] = {&a, &b, &c};
  const int indices[] = {1, 0, 2};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(script.J_renderer[i].renderer.Get(), order[i]);
    EXPECT_EQ(script.J_renderer[i].lightmapIndex, indices[i]);
  }
  EXPECT_EQ(script.J_renderer[2].lightmapOffsetScale, c.lightmapScaleOffset);

  // Applied by a later load: every renderer moves past the scene's two lightmaps.
  Script(script.J_renderer, {"own0.png", "own1.png", "own2.png"});
  EXPECT_EQ(a.lightmapIndex, 3);
  EXPECT_EQ(b.lightmapIndex, 2);
  EXPECT_EQ(c.lightmapIndex, 4);
  EXPECT_EQ(qf::Lightmaps::Count(), 5);
}

}  // namespace
