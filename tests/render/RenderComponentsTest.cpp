// The render components without a window: the star field's streaming and start speed, shared
// materials, batching per material, the scene's lightmap list and UTF-8 decoding for text.

#include <gtest/gtest.h>

#include <string>

#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/Random.h"
#include "platform/core/SceneObject.h"
#include "platform/render/Lightmaps.h"
#include "platform/render/Material.h"
#include "platform/render/MeshRenderer.h"
#include "platform/render/ParticleSystem.h"
#include "platform/render/RenderBatches.h"
#include "platform/core/Utf8.h"

namespace qf {
namespace {

// These tests drive a real Engine in steps of 1/60 s and check what the components hold in memory:
// particles, batches, matrices and the lightmap list. A test builds objects through the fixture's
// helpers, tunes their public fields, runs frames where time matters, then reads the result. The
// engine belongs to the fixture, while the random seed and the log echo are shared process-wide,
// so each fixture sets them up anew and restores the echo at the end.
class RenderComponents : public ::testing::Test {
 protected:
  RenderComponents() {
    ProcessState::Reset();
    Log::SetEcho(false);
    Random::Seed(7);
  }
  ~RenderComponents() override { Log::SetEcho(true); }

  // Speed and prewarm are set inside the construction bracket. The tests set rate and lifetime on
  // the returned reference, before the first frame runs.
  ParticleSystem& Stars(float speed, bool prewarm = false) {
    engine.BeginConstruction();
    auto& ps = engine.CreateObject("stars").AddComponent<ParticleSystem>();
    ps.startSpeed = speed;
    ps.prewarm = prewarm;
    engine.EndConstruction();
    return ps;
  }
  MeshRenderer& Cube(const MaterialRef& m, Vec3 at = {}) {
    SceneObject& o = engine.CreateObject("cube");
    o.transform.SetPosition(at);
    return o.AddComponent<MeshRenderer>(m);
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) engine.RunFrame(1.0 / 60);
  }

  Engine engine;
};

TEST_F(RenderComponents, StarsStreamAlongMinusZAtTheirStartSpeed) {
  auto& ps = Stars(12);
  // At 60 a second, each 1/60 s frame emits one particle. The 10 s lifetime outlasts all 31
  // frames, so index 0 stays the first particle, which travels 12 * 30 / 60 = 6 units.
  ps.emissionRate = 60;
  ps.startLifetime = 10;
  Frames(1);
  ASSERT_EQ(ps.ParticleCount(), 1);
  float z0 = ps.Particles()[0].position.z;
  Frames(30);
  // Emission follows the rate; the first particle moved 12 units a second towards -z.
  EXPECT_EQ(ps.ParticleCount(), 31);
  EXPECT_NEAR(ps.Particles()[0].position.z, z0 - 12 * 30 / 60.0f, 1e-3);
  for (const auto& p : ps.Particles()) {
    EXPECT_LE(std::abs(p.position.x), ps.boxSize.x / 2);
    EXPECT_LE(std::abs(p.position.y), ps.boxSize.y / 2);
  }
}

// Rates and lifetimes so large that adding 1 or 0.1 to a float no longer moves it on: the field
// still starts and steps, full to its bound, and ends its warm-up.
TEST_F(RenderComponents, StarsWithHugeRatesAndLifetimesStillStartAndStep) {
  struct Case {
    float emissionRate, startLifetime;
    bool prewarm;
  };
  for (Case c : {Case{2e8f, 8, false}, Case{90, 3e6f, true}, Case{2e8f, 3e6f, true}}) {
    auto& ps = Stars(12, c.prewarm);
    ps.emissionRate = c.emissionRate;
    ps.startLifetime = c.startLifetime;
    ps.maxParticles = 500;
    Frames(3);
    EXPECT_GT(ps.ParticleCount(), 0) << c.emissionRate << " " << c.startLifetime;
    EXPECT_LE(ps.ParticleCount(), 500) << c.emissionRate << " " << c.startLifetime;
    engine.Destroy(&ps.Object());
    Frames(1);
  }
}

TEST_F(RenderComponents, AStartSpeedChangeReachesNewParticlesOnly) {
  auto& ps = Stars(5);
  ps.emissionRate = 60;
  ps.startLifetime = 10;
  Frames(10);
  ps.SetStartSpeed(125);
  Frames(10);
  int slow = 0, fast = 0;
  for (const auto& p : ps.Particles()) {
    if (p.speed == 5) ++slow;
    if (p.speed == 125) ++fast;
  }
  // One particle is born per frame and none expires, so the ten frames on each side of the change
  // give ten of each speed.
  EXPECT_EQ(slow, 10);
  EXPECT_EQ(fast, 10);
  EXPECT_EQ(ps.GetStartSpeed(), 125);
}

// A field is simulated only when something looks at it; what it shows then is what stepping it
// every frame shows, with the speed changes and the pause of the frames between.
TEST_F(RenderComponents, AFieldLookedAtLateMatchesOneSteppedEveryFrame) {
  // The same seed goes in before each creation, so both fields place their particles alike.
  Random::Seed(3);
  auto& noted = Stars(5);
  Random::Seed(3);
  auto& stepped = Stars(5);
  stepped.Object().SetActive(false);  // stepped by hand below, not by the frames
  for (auto* ps : {&noted, &stepped}) {
    // 90 a second is 1.5 particles per frame, so the fraction must carry over between frames.
    // Particles live 30 frames, so the run also covers expiry.
    ps->emissionRate = 90;
    ps->startLifetime = 0.5f;
  }
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      engine.RunFrame(1.0 / 60);
      stepped.Simulate(static_cast<float>(engine.DeltaTime()));
    }
  };
  frames(40);
  noted.SetStartSpeed(9);
  stepped.SetStartSpeed(9);
  frames(25);
  engine.SetPaused(true);
  frames(5);
  engine.SetPaused(false);
  noted.SetStartSpeed(2.5f);
  stepped.SetStartSpeed(2.5f);
  frames(50);
  // This is the first read of the noted field's particles, 120 frames after its creation. The
  // equal count also keeps the indexing of both lists below in range.
  ASSERT_EQ(noted.ParticleCount(), stepped.ParticleCount());
  ASSERT_GT(noted.ParticleCount(), 10);
  for (size_t k = 0; k < noted.Particles().size(); ++k) {
    const auto& a = noted.Particles()[k];
    const auto& b = stepped.Particles()[k];
    // Equality is exact, so catching up has to repeat the same float steps; one large step could
    // round differently.
    EXPECT_EQ(a.position, b.position) << k;
    EXPECT_EQ(a.speed, b.speed) << k;
    EXPECT_EQ(a.age, b.age) << k;
  }
}

TEST_F(RenderComponents, ParticlesExpireAndTheCapHolds) {
  auto& ps = Stars(1);
  ps.emissionRate = 600;
  ps.startLifetime = 0.5f;
  // Ten particles a frame for 0.5 s would level off near 300, so the cap of 200 is what limits the
  // count.
  ps.maxParticles = 200;
  Frames(60);
  EXPECT_EQ(ps.ParticleCount(), 200);
  ps.emissionRate = 0;
  // 31 frames last just over the 0.5 s lifetime, so even the youngest particle has expired.
  Frames(31);
  EXPECT_EQ(ps.ParticleCount(), 0);
}

TEST_F(RenderComponents, PrewarmFillsTheFieldAndASeedRepeatsIt) {
  auto field = [this](uint64_t seed) {
    Random::Seed(seed);
    auto& ps = Stars(10, true);
    ps.emissionRate = 50;
    ps.startLifetime = 2;
    Frames(1);
    std::vector<float> xs;
    // The values are copied out because the field is destroyed before the lambda returns.
    for (const auto& p : ps.Particles()) xs.push_back(p.position.x);
    engine.Destroy(&ps.Object());
    Frames(1);
    return xs;
  };
  auto a = field(3), b = field(3), c = field(4);
  EXPECT_GE(a.size(), 95u);  // about a lifetime's worth of emission
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

TEST_F(RenderComponents, AMaterialColourChangeReachesEveryRendererAndBatch) {
  auto shared = Material::Create({1, 0, 0, 1});
  auto& a = Cube(shared);
  auto& b = Cube(shared, {2, 0, 0});
  shared->SetColor({0, 0.5f, 2, 1});
  // The material keeps the blue of 2 as given; only the batch's colour is limited to 1.
  EXPECT_EQ(a.SharedMaterial()->GetColor(), (Color{0, 0.5f, 2, 1}));
  EXPECT_EQ(b.SharedMaterial().get(), shared.get());
  RenderBatches batches;
  batches.Collect();
  ASSERT_EQ(batches.Batches().size(), 1u);
  // Channels above 1 draw at full strength.
  EXPECT_EQ(batches.Batches()[0].color, (Color{0, 0.5f, 1, 1}));
}

TEST_F(RenderComponents, CubesAreBatchedPerSharedMaterial) {
  MaterialRef m[4] = {Material::Create({1, 0, 0, 1}), Material::Create({0, 1, 0, 1}),
                      Material::Create({0, 0, 1, 1}), Material::Create({1, 1, 0, 1})};
  // Each material gets ten cubes, and x holds the cube's index so that the loop below can recover
  // it from the world matrix.
  for (int i = 0; i < 40; ++i) Cube(m[i % 4], {static_cast<float>(i), 0, 0});
  // Not drawn: an inactive object, a disabled renderer, no material, a destroyed object.
  auto& hidden = Cube(m[0]);
  hidden.Object().SetActive(false);
  Cube(m[1]).enabled = false;
  Cube(nullptr);
  // No frame runs between this and Collect, so a destroyed object must drop out of the batches at
  // once.
  engine.Destroy(&Cube(m[2]).Object());

  RenderBatches batches;
  batches.Collect();
  ASSERT_EQ(batches.Batches().size(), 4u);
  EXPECT_EQ(batches.InstanceCount(), 40u);
  for (const CubeBatch& b : batches.Batches()) {
    EXPECT_EQ(b.instances.size(), 10u);
    for (const Affine& w : b.instances) {
      int i = static_cast<int>(w.Translation().x);
      EXPECT_EQ(m[i % 4].get(), b.material) << "cube " << i;
    }
  }

  // Swapping the shared material moves cubes between batches; an emptied material has none.
  for (MeshRenderer* r : MeshRenderer::All()) {
    if (r->SharedMaterial() == m[3]) r->SetSharedMaterial(m[0]);
  }
  // The same object collects again, so Collect must replace the earlier batches; appending would
  // raise the count above 40. The first material now has its own ten cubes plus the ten swapped
  // in.
  batches.Collect();
  ASSERT_EQ(batches.Batches().size(), 3u);
  EXPECT_EQ(batches.InstanceCount(), 40u);
  EXPECT_EQ(batches.Batches()[0].instances.size(), 20u);
}

TEST_F(RenderComponents, TheCubeMatrixCarriesSizeAndTransform) {
  auto m = Material::Create({});
  auto& r = Cube(m, {1, 2, 3});
  r.size = {2, 3, 4};
  r.Object().transform.SetLocalScale({0.5f, 1, 1});
  Affine w = r.WorldMatrix();
  // The unit cube reaches 0.5 on each axis, so x is 1 + 0.5 * 2 * 0.5 = 1.5, y is 2 + 0.5 * 3 =
  // 3.5 and z is 3 + 0.5 * 4 = 5.
  Vec3 corner = w.Point({0.5f, 0.5f, 0.5f});
  EXPECT_NEAR(corner.x, 1 + 0.5f, 1e-5);
  EXPECT_NEAR(corner.y, 2 + 1.5f, 1e-5);
  EXPECT_NEAR(corner.z, 3 + 2, 1e-5);
}

TEST_F(RenderComponents, TheLightmapListBelongsToTheScene) {
  engine.RegisterScene("A", [](Engine&) {});
  ASSERT_TRUE(engine.LoadSceneNow("A"));
  auto& r = Cube(Material::Create({}));
  EXPECT_EQ(r.lightmapIndex, -1);
  Lightmaps::SetList({{"a.png"}, {"b.png"}});
  EXPECT_EQ(Lightmaps::Count(), 2);
  // Loading the scene of the same name again must still clear the list.
  ASSERT_TRUE(engine.LoadSceneNow("A"));
  EXPECT_EQ(Lightmaps::Count(), 0);
}

TEST(Utf8Decode, DecodesAndReplacesMalformedInput) {
  struct Case {
    std::string text;
    std::vector<char32_t> expected;
  };
  // A malformed sequence yields one replacement for the bytes it spans, and a valid character
  // after it survives. The A after the stray byte is written as an escape because a plain A would
  // be read as another hex digit.
  const Case cases[] = {
      {"Az", {U'A', U'z'}},
      {"\xC3\xA9t\xC3\xA9", {0xE9, U't', 0xE9}},
      {"\xE2\x82\xAC", {0x20AC}},
      {"\xF0\x9F\x98\x80", {0x1F600}},
      {"\xC3", {0xFFFD}},                        // cut off
      {"\xE2\x82x", {0xFFFD, U'x'}},             // a continuation missing
      {"\x80\x41", {0xFFFD, U'A'}},              // a stray continuation
      {"\xC0\xAF", {0xFFFD}},                    // overlong
      {"\xED\xA0\x80", {0xFFFD}},                // a surrogate
  };
  for (const Case& c : cases) {
    std::vector<char32_t> got;
    // Decode moves pos forward itself; the loop ends only if it consumes at least one byte even on
    // bad input.
    for (size_t pos = 0; pos < c.text.size();) got.push_back(utf8::Decode(c.text, pos));
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

}  // namespace
}  // namespace qf
