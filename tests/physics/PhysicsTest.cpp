// Physics on real Bullet: trigger reports, destroys, the explosion force, sleep, rays, contacts,
// and the memory Bullet is given.

#include <LinearMath/btAlignedAllocator.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/core/Camera.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/SceneObject.h"
#include "platform/input/Input.h"
#include "platform/physics/BoxCollider.h"
#include "platform/physics/PhysicsSystem.h"
#include "platform/physics/RigidBody.h"

namespace qf {
namespace {

constexpr double kStep = 0.02;

// Counts the trigger enters its object receives, and may act on them.
class EnterCounter : public Component {
 public:
  std::vector<std::string> entered;  // names of the other colliders' objects
  std::function<void(Component& other)> onEnter;

 protected:
  void OnTriggerEnter(Component& other) override {
    entered.push_back(other.Object().Name());
    if (onEnter) onEnter(other);
  }
};

class PhysicsTest : public ::testing::Test {
 protected:
  PhysicsTest() {
    ProcessState::Reset();
    engine.AddSystem(&physics);
  }

  SceneObject& Box(const std::string& name, Vec3 pos, bool trigger = false, Vec3 size = {1, 1, 1}) {
    SceneObject& o = engine.CreateObject(name);
    o.transform.SetPosition(pos);
    auto& c = o.AddComponent<BoxCollider>();
    c.size = size;
    c.isTrigger = trigger;
    return o;
  }
  // Creation runs when a component is added to a live object, so set values in a template
  // instead where creation must see them; for boxes built here the defaults are read later.
  SceneObject& TriggerBox(const std::string& name, Vec3 pos, Vec3 size) {
    Template t{name, [pos, size](SceneObject& o) {
                 o.transform.SetPosition(pos);
                 auto& c = o.AddComponent<BoxCollider>();
                 c.size = size;
                 c.isTrigger = true;
                 o.AddComponent<EnterCounter>();
               }};
    return engine.Spawn(t);
  }
  void Steps(int n) {
    for (int i = 0; i < n; ++i) engine.RunFrame(kStep);
  }

  PhysicsSystem physics;  // outlives the engine, whose objects leave it
  Engine engine;
};

TEST_F(PhysicsTest, KinematicBoxMovedThroughATriggerEntersOncePerPass) {
  SceneObject& wall = TriggerBox("wall", {0, 0, 10}, {5, 5, 1});
  SceneObject& mover = Box("mover", {0, 0, 0});
  auto& moverCounter = mover.AddComponent<EnterCounter>();
  auto* wallCounter = wall.GetComponent<EnterCounter>();
  // Forward through the wall, back through it, forward again: three passes, small steps.
  for (float dz : {0.25f, -0.25f, 0.25f}) {
    for (int i = 0; i < 80; ++i) {
      Vec3 p = mover.transform.Position();
      mover.transform.SetPosition({p.x, p.y, p.z + dz});
      Steps(1);
    }
  }
  EXPECT_EQ(wallCounter->entered, (std::vector<std::string>{"mover", "mover", "mover"}));
  EXPECT_EQ(moverCounter.entered, (std::vector<std::string>{"wall", "wall", "wall"}));
}

// Triggers find their overlaps through trees kept up to date as colliders move, fall, go inactive,
// come back and give up their slots; every way in must still give exactly one enter a visit.
TEST_F(PhysicsTest, EveryWayIntoATriggerEntersOnce) {
  SceneObject& gate = TriggerBox("gate", {0, 0, 0}, {40, 40, 1});
  auto* gateCounter = gate.GetComponent<EnterCounter>();
  // A wall of 400 still cubes well away from the gate: many solids, none of them near.
  for (int i = 0; i < 400; ++i) Box("still", {static_cast<float>(i % 20), static_cast<float>(i / 20), 50});
  SceneObject& mover = Box("mover", {0, 0, -3});
  SceneObject& toggled = Box("toggled", {5, 0, 0});  // inside from the start
  // A body falling through a flat trigger, moved by Bullet rather than by code.
  SceneObject& net = TriggerBox("net", {-60, 0, 0}, {4, 1, 4});
  Template falling{"falling", [](SceneObject& o) {
                     o.transform.SetPosition({-60, 3, 0});
                     o.AddComponent<BoxCollider>();
                     o.AddComponent<RigidBody>();
                   }};
  engine.Spawn(falling);
  Steps(1);
  EXPECT_EQ(gateCounter->entered, (std::vector<std::string>{"toggled"}));
  Steps(60);
  EXPECT_EQ(net.GetComponent<EnterCounter>()->entered, (std::vector<std::string>{"falling"}));

  gateCounter->entered.clear();
  mover.transform.SetPosition({0, 0, 0});  // moved in by code
  toggled.SetActive(false);
  Steps(1);
  toggled.SetActive(true);  // back in: a new visit
  Steps(1);
  EXPECT_EQ(gateCounter->entered, (std::vector<std::string>{"mover", "toggled"}));

  // The gate itself moves away and back over the still wall: 400 enters, one each.
  gateCounter->entered.clear();
  gate.transform.SetPosition({0, 0, 50});
  Steps(1);
  EXPECT_EQ(gateCounter->entered.size(), 400u);
  gate.transform.SetPosition({0, 0, 0});
  Steps(1);
  EXPECT_EQ(gateCounter->entered.size(), 402u);  // and the mover and the toggled box again

  // A collider destroyed and a new one taking its slot in the same frame.
  gateCounter->entered.clear();
  engine.Destroy(mover.GetComponent<BoxCollider>());
  Steps(1);
  Box("newcomer", {1, 1, 0});
  Steps(1);
  EXPECT_EQ(gateCounter->entered, (std::vector<std::string>{"newcomer"}));
  EXPECT_EQ(physics.ColliderCount(), 405);
}

// Overlaps are looked for only where a component on one of the two objects hears of them; every
// one that begins still reaches each listener, on whichever side it sits, and one that stood
// before anyone there listened is no news.
TEST_F(PhysicsTest, AnEnterReachesTheListenersOnEitherSideAndOnlyNewOnes) {
  auto gateWith = [this](bool listens) -> SceneObject& {
    Template t{"gate", [listens](SceneObject& o) {
                 auto& box = o.AddComponent<BoxCollider>();
                 box.size = {5, 5, 1};
                 box.isTrigger = true;
                 if (listens) o.AddComponent<EnterCounter>();
               }};
    return engine.Spawn(t);
  };
  struct Case {
    bool triggerListens, solidListens;
  };
  for (Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << "trigger " << c.triggerListens << ", solid " << c.solidListens);
    SceneObject& gate = gateWith(c.triggerListens);
    SceneObject& mover = Box("mover", {0, 0, -3});
    SceneObject& bystander = Box("bystander", {1, 1, -3});  // heard by no one but a listening gate
    EnterCounter* gateHears = gate.GetComponent<EnterCounter>();
    EnterCounter* moverHears = c.solidListens ? &mover.AddComponent<EnterCounter>() : nullptr;
    for (int pass = 0; pass < 2; ++pass) {
      for (float z : {-1.0f, 0.0f, 1.0f, 3.0f}) {
        mover.transform.SetPosition({0, 0, z});
        bystander.transform.SetPosition({1, 1, z});
        Steps(1);
      }
      mover.transform.SetPosition({0, 0, -3});
      bystander.transform.SetPosition({1, 1, -3});
      Steps(1);
    }
    if (gateHears) {
      EXPECT_EQ(gateHears->entered, (std::vector<std::string>{"mover", "bystander", "mover", "bystander"}));
    }
    if (moverHears) {
      EXPECT_EQ(moverHears->entered, (std::vector<std::string>{"gate", "gate"}));
    }
    for (SceneObject* o : {&gate, &mover, &bystander}) engine.Destroy(o);
    Steps(1);
  }

  // In the gate while nothing there listens: a listener that comes now, on either side, hears of
  // the next visit only.
  for (bool onGate : {true, false}) {
    SCOPED_TRACE(onGate ? "listener comes to the gate" : "listener comes to the mover");
    SceneObject& gate = gateWith(false);
    SceneObject& mover = Box("mover", {0, 0, -3});
    Steps(1);
    mover.transform.SetPosition({0, 0, 0});
    Steps(3);
    auto& late = (onGate ? gate : mover).AddComponent<EnterCounter>();
    Steps(3);
    EXPECT_TRUE(late.entered.empty());
    mover.transform.SetPosition({0, 0, 5});
    Steps(1);
    mover.transform.SetPosition({0, 0, 0});
    Steps(1);
    EXPECT_EQ(late.entered.size(), 1u);
    engine.Destroy(&gate);
    engine.Destroy(&mover);
    Steps(1);
  }

  // A solid moved while no trigger was heard is met where it stands by a heard trigger that comes.
  SceneObject& unheard = Box("unheard", {0, 0, -20});
  Steps(2);
  unheard.transform.SetPosition({0, 0, 20});
  Steps(2);
  SceneObject& net = TriggerBox("net", {0, 0, 20}, {3, 3, 1});
  Steps(1);
  EXPECT_EQ(net.GetComponent<EnterCounter>()->entered, (std::vector<std::string>{"unheard"}));
}

TEST_F(PhysicsTest, ColliderDestroyedByAnEarlierReportReportsNothingThatFrame) {
  SceneObject& wall = TriggerBox("wall", {0, 0, 0}, {5, 5, 1});
  SceneObject& a = Box("a", {-1, 0, -3});
  SceneObject& b = Box("b", {1, 0, -3});
  auto& ca = a.AddComponent<EnterCounter>();
  auto& cb = b.AddComponent<EnterCounter>();
  auto* wallCounter = wall.GetComponent<EnterCounter>();
  // The first enter reported destroys the other box's collider (and the whole of a third box).
  SceneObject& c = Box("c", {0, 2, -3});
  bool acted = false;
  wallCounter->onEnter = [&](Component& other) {
    if (acted) return;
    acted = true;
    engine.Destroy(other.Object().Name() == "a" ? b.GetComponent<BoxCollider>() : a.GetComponent<BoxCollider>());
    engine.Destroy(&c);
  };
  Steps(1);
  for (SceneObject* o : {&a, &b}) o->transform.SetPosition(o->transform.Position() + Vec3{0, 0, 3});
  c.transform.SetPosition({0, 2, 0});
  Steps(1);
  ASSERT_EQ(wallCounter->entered.size(), 1u);
  EXPECT_EQ(ca.entered.size() + cb.entered.size(), 1u);
  Steps(5);
  EXPECT_EQ(wallCounter->entered.size(), 1u);
}

TEST_F(PhysicsTest, ExplosionChangesVelocityByStrengthFalloffAndStep) {
  struct Case {
    ForceMode mode;
    float distance;
    float expectedSpeed;
  };
  // Unit mass, strength 1000, radius 10: at distance 5 the push is 500; as a force over one
  // 0.02 s step that is a velocity change of 10, as an impulse 500; nothing from 10 on.
  for (Case c : {Case{ForceMode::Force, 5, 10}, Case{ForceMode::Impulse, 5, 500}, Case{ForceMode::Force, 10, 0},
                 Case{ForceMode::Force, 12, 0}, Case{ForceMode::Force, 2.5f, 15}}) {
    PhysicsSystem ps;
    Engine e;
    e.AddSystem(&ps);
    SceneObject& o = e.CreateObject("cube");
    o.AddComponent<BoxCollider>();
    auto& body = o.AddComponent<RigidBody>();
    body.SetUseGravity(false);
    Vec3 point{0, 0, 0};
    Vec3 dir = Vec3{3, 4, 0}.Normalized();
    o.transform.SetPosition(point + dir * c.distance);
    body.AddExplosionForce(1000, point, 10, 0, c.mode);
    e.RunFrame(kStep);
    Vec3 v = body.Velocity();
    EXPECT_NEAR(v.Length(), c.expectedSpeed, c.expectedSpeed * 1e-4f + 1e-4f) << "distance " << c.distance;
    if (c.expectedSpeed > 0) {
      EXPECT_NEAR(Dot(v.Normalized(), dir), 1.0f, 1e-5f);  // along the line from the point
    }
    // The object moves with the body: the transform is pulled back after the step.
    EXPECT_NEAR(Distance(o.transform.Position(), point + dir * c.distance), c.expectedSpeed * kStep, 1e-3f);
  }
}

TEST_F(PhysicsTest, GravityPullsAndASleepingBodyWithoutGravityStaysPut) {
  SceneObject& falling = engine.CreateObject("falling");
  falling.AddComponent<BoxCollider>();
  auto& fb = falling.AddComponent<RigidBody>();
  SceneObject& held = engine.CreateObject("held");
  held.transform.SetPosition({5, 3, 0});
  held.AddComponent<BoxCollider>();
  auto& hb = held.AddComponent<RigidBody>();
  hb.SetUseGravity(false);
  hb.Sleep();
  Steps(50);  // one second
  EXPECT_NEAR(fb.Velocity().y, -9.81f, 0.01f);
  EXPECT_NEAR(falling.transform.Position().y, -0.5f * 9.81f, 0.15f);
  EXPECT_EQ(held.transform.Position(), (Vec3{5, 3, 0}));
  EXPECT_TRUE(hb.IsSleeping());

  // Eased back by transform writes (as a reassembly does), it stays where the writes put it.
  for (int i = 0; i < 10; ++i) {
    held.transform.SetPosition(held.transform.Position() + Vec3{0, -0.1f, 0});
    Steps(1);
  }
  EXPECT_NEAR(held.transform.Position().y, 2.0f, 1e-5f);
  EXPECT_TRUE(hb.IsSleeping());
}

TEST_F(PhysicsTest, RemovingTheBodyKeepsTheObjectAndStopsItsMotion) {
  SceneObject& o = engine.CreateObject("cube");
  o.AddComponent<BoxCollider>();
  auto& body = o.AddComponent<RigidBody>();
  body.SetVelocity({0, 0, 10});
  Steps(5);
  float z = o.transform.Position().z;
  EXPECT_GT(z, 0.5f);
  engine.Destroy(&body);
  Steps(5);
  EXPECT_EQ(o.transform.Position().z, z);
  EXPECT_EQ(o.GetComponent<RigidBody>(), nullptr);
  EXPECT_NE(o.GetComponent<BoxCollider>(), nullptr);
  EXPECT_EQ(physics.BodyCount(), 0);
  EXPECT_EQ(physics.ColliderCount(), 1);
}

TEST_F(PhysicsTest, DynamicCubesCollideWithSolidCollidersAndEachOther) {
  Box("floor", {0, -0.5f, 0}, false, {20, 1, 20});
  // Two cubes stacked in the air: they land on the floor and on each other, not through.
  for (float y : {2.0f, 4.0f}) {
    Template t{"cube", [y](SceneObject& o) {
                 o.transform.SetPosition({0, y, 0});
                 o.AddComponent<BoxCollider>();
                 o.AddComponent<RigidBody>();
               }};
    engine.Spawn(t);
  }
  Steps(250);
  auto& roots = engine.CurrentScene();
  float lower = roots.Root(1).transform.Position().y;
  float upper = roots.Root(2).transform.Position().y;
  EXPECT_NEAR(lower, 0.5f, 0.05f);
  EXPECT_NEAR(upper, 1.5f, 0.08f);
}

// Solids without a body about are nothing to simulate; whenever a body comes, it meets them
// where their objects stand then, however they were moved, taken away or brought back meanwhile.
TEST_F(PhysicsTest, ABodyMeetsTheSolidsWhereTheyStandWhenItComes) {
  SceneObject& floor = Box("floor", {0, -0.5f, 0}, false, {4, 1, 4});
  SceneObject& ledge = Box("ledge", {30, -0.5f, 0}, false, {4, 1, 4});
  Steps(20);
  floor.transform.SetPosition({10, -5.5f, 0});  // moved by code with no body about
  ledge.SetActive(false);
  Steps(20);
  auto drop = [this](Vec3 at) -> SceneObject& {
    Template t{"cube", [at](SceneObject& o) {
                 o.transform.SetPosition(at);
                 o.AddComponent<BoxCollider>();
                 o.AddComponent<RigidBody>();
               }};
    return engine.Spawn(t);
  };
  SceneObject& first = drop({10, -3, 0});
  SceneObject& missed = drop({0, 2, 0});  // where the floor was: nothing there now
  Steps(100);
  EXPECT_NEAR(first.transform.Position().y, -4.5f, 0.05f);
  EXPECT_LT(missed.transform.Position().y, -5.0f);

  // The bodies go; the solids change while none is about; the next body finds them as they are.
  engine.Destroy(&first);
  engine.Destroy(&missed);
  Steps(5);
  EXPECT_EQ(physics.BodyCount(), 0);
  floor.transform.SetPosition({-10, 0.5f, 0});
  ledge.SetActive(true);
  Steps(20);
  SceneObject& second = drop({-10, 3, 0});
  SceneObject& third = drop({30, 2, 0});
  Steps(100);
  EXPECT_NEAR(second.transform.Position().y, 1.5f, 0.05f);
  EXPECT_NEAR(third.transform.Position().y, 0.5f, 0.05f);
}

TEST_F(PhysicsTest, RayThroughAScreenPointHitsTheNearestColliderTriggersIncluded) {
  engine.SetScreenSize({540, 960});
  SceneObject& cam = engine.CreateObject("cam");
  cam.SetTag("MainCamera");
  cam.AddComponent<Camera>();
  cam.transform.SetPosition({0, 0, -20});
  Box("far", {0, 0, 10});
  SceneObject& near = Box("near", {0, 0, 0});
  Box("aside", {6, 0, -5});

  auto hit = physics.RayFromScreen(engine, {270, 480});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->object, &near);
  EXPECT_NEAR(hit->point.z, -0.5f, 1e-3f);
  EXPECT_NEAR(hit->distance, 19.5f, 1e-3f);

  // Moved by code since the last step: the ray sees it where it is now.
  near.transform.SetPosition({0, 0, 5});
  hit = physics.RayFromScreen(engine, {270, 480});
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->point.z, 4.5f, 1e-3f);

  // An inactive object is not hit; a trigger is.
  near.SetActive(false);
  SceneObject& trigger = TriggerBox("trigger", {0, 0, 2}, {1, 1, 1});
  hit = physics.RayFromScreen(engine, {270, 480});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->object, &trigger);

  EXPECT_FALSE(physics.RayFromScreen(engine, {5, 5}));  // the top-left corner sees nothing
}

TEST_F(PhysicsTest, SameInputsGiveTheSameResults) {
  auto run = [] {
    PhysicsSystem ps;
    Engine e;
    e.AddSystem(&ps);
    std::vector<SceneObject*> cubes;
    for (int i = 0; i < 27; ++i) {
      Template t{"cube", [i](SceneObject& o) {
                   o.transform.SetPosition({float(i % 3), float(i / 3 % 3), float(i / 9)});
                   o.AddComponent<BoxCollider>();
                   o.AddComponent<RigidBody>();
                 }};
      cubes.push_back(&e.Spawn(t));
    }
    for (auto* c : cubes) c->GetComponent<RigidBody>()->AddExplosionForce(1000, {1, 1, 3}, 10);
    for (int s = 0; s < 60; ++s) e.RunFrame(kStep);
    std::vector<float> out;
    for (auto* c : cubes) {
      Vec3 p = c->transform.Position();
      out.insert(out.end(), {p.x, p.y, p.z});
    }
    return out;
  };
  EXPECT_EQ(run(), run());
}

TEST_F(PhysicsTest, SceneChangeStartsAFreshWorld) {
  engine.RegisterScene("A", [](Engine& e) {
    SceneObject& o = e.CreateObject("cube");
    o.AddComponent<BoxCollider>();
    o.AddComponent<RigidBody>();
  });
  engine.LoadSceneNow("A");
  Steps(3);
  EXPECT_EQ(physics.BodyCount(), 1);
  engine.LoadSceneNow("A");
  EXPECT_EQ(physics.BodyCount(), 1);
  EXPECT_EQ(physics.ColliderCount(), 1);
  // The new cube starts at rest at the origin: three steps of gravity, 9.81 x 0.02^2 x (1 + 2 + 3).
  Steps(3);
  EXPECT_NEAR(engine.Find("cube")->transform.Position().y, -9.81f * 0.0004f * 6, 1e-4f);
}

// Bullet takes its memory from the engine's reused blocks: each block is aligned as Bullet asks,
// whole however large, and apart from every other block held at the same time.
TEST(BulletMemoryTest, BlocksAreAlignedAsAskedWholeAndApart) {
  struct Block {
    unsigned char* p;
    std::size_t size;
    unsigned char fill;
  };
  std::vector<Block> blocks;
  for (int alignment : {4, 16, 32, 64, 128}) {
    for (std::size_t size : {std::size_t{1}, std::size_t{48}, std::size_t{1000}, std::size_t{5000}}) {
      auto* p = static_cast<unsigned char*>(btAlignedAlloc(size, alignment));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % static_cast<std::uintptr_t>(alignment), 0u)
          << size << " bytes aligned to " << alignment;
      auto fill = static_cast<unsigned char>(blocks.size() + 1);
      std::memset(p, fill, size);
      blocks.push_back({p, size, fill});
    }
  }
  for (const Block& b : blocks) {
    EXPECT_EQ(std::count(b.p, b.p + b.size, b.fill), static_cast<std::ptrdiff_t>(b.size));
  }
  for (const Block& b : blocks) btAlignedFree(b.p);
}

}  // namespace
}  // namespace qf
