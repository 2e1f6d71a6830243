// Our physics layer against Bullet alone, on what a run puts in the world: a group's four armed
// trigger walls (each stretched over its quadrant), the avatar's five cubes moved by code through
// them, the still cubes of the walls ahead, and a shattered group's cubes in flight. Both sides get
// the same bodies, forces, moves and steps; Bullet alone finds the trigger overlaps with its own
// ghost objects. Prints microseconds a step for each and, as its last line, the ratio.
//   build/bin/physics_bench [rounds]

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/physics/BoxCollider.h"
#include "platform/physics/PhysicsSystem.h"
#include "platform/physics/RigidBody.h"

namespace {

using namespace qf;

// The avatar covers 25 * 0.02 = 0.5 units a step, so 200 steps take it from z = 40 to 139.5, past
// the triggers at 60 and the still groups at 60 and 90.
constexpr int kSteps = 200;
constexpr float kStep = 0.02f;
constexpr float kSpeed = 25;       // the avatar's speed along z, units a second
constexpr float kQuadrant = 5.7f;  // where a group's walls stand off the centre lines
constexpr float kTriggerSide = 30;
constexpr int kWalls = 4;          // a group
constexpr int kStillGroups = 2;    // the groups ahead, standing
constexpr int kCubesPerWall = 20;  // a 5 x 5 wall less its opening

// Bit 0 of the wall number picks the side in x and bit 1 the side in y, so only 0 to 3 are valid:
// wall 2 stands at (-5.7, 5.7), the quadrant the avatar flies in.
Vec3 WallCentre(int wall, float z) {
  return {wall % 2 ? kQuadrant : -kQuadrant, wall / 2 ? kQuadrant : -kQuadrant, z};
}
// Cubes fill the wall row by row from the bottom, five to a row: cube 7 is column 2, row 1, at
// offset (0, -1). With 20 cubes the top row stays empty.
Vec3 CubeAt(int wall, int cube, float z) {
  return WallCentre(wall, z) + Vec3{static_cast<float>(cube % 5) - 2, static_cast<float>(cube / 5) - 2, 0};
}
// A trigger reaches from the centre lines out over its whole quadrant.
Vec3 TriggerCentre(int wall, float z) {
  return {(wall % 2 ? 1.0f : -1.0f) * kTriggerSide / 2, (wall / 2 ? 1.0f : -1.0f) * kTriggerSide / 2, z};
}
// The layer passes z = 0 and uses the result as a local position under the avatar object; the
// Bullet side passes the world z at every step.
Vec3 AvatarCube(int cube, float z) {
  static const Vec3 plus[5] = {{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  return Vec3{-kQuadrant, kQuadrant, z} + plus[cube];
}
// One unit nearer the avatar's start than the wall at z = 30, so the cubes are thrown mainly
// towards +z, where the triggers are.
Vec3 BlastFrom(int wall) { return WallCentre(wall, 30) + Vec3{0, 0, -1}; }

// Counts enters, as the game's components would hear them.
struct Counter : Component {
  // Points at the caller's count, which all four triggers share; it must be set before the first
  // enter arrives.
  long long* enters = nullptr;
  void OnTriggerEnter(Component&) override { ++*enters; }
};

double LayerStepMicros(long long& enters) {
  // Declared before the engine, which is given its address, so it is destroyed after the engine.
  PhysicsSystem physics;
  Engine engine;
  engine.AddSystem(&physics);
  for (int w = 0; w < kWalls; ++w) {
    Template trigger{"trigger", [w, &enters](SceneObject& o) {
                       o.transform.SetPosition(TriggerCentre(w, 60));
                       auto& c = o.AddComponent<BoxCollider>();
                       c.size = {kTriggerSide, kTriggerSide, 1};
                       c.isTrigger = true;
                       o.AddComponent<Counter>().enters = &enters;
                     }};
    engine.Spawn(trigger);
  }
  for (int g = 0; g < kStillGroups; ++g) {
    for (int w = 0; w < kWalls; ++w) {
      SceneObject& wall = engine.CreateObject("wall");
      for (int c = 0; c < kCubesPerWall; ++c) {
        SceneObject& cube = engine.CreateObject("cube", &wall);
        cube.transform.SetPosition(CubeAt(w, c, 60 + 30.0f * g));
        cube.AddComponent<BoxCollider>();
      }
    }
  }
  for (int w = 0; w < kWalls; ++w) {
    SceneObject& wall = engine.CreateObject("shattered");
    for (int c = 0; c < kCubesPerWall; ++c) {
      SceneObject& cube = engine.CreateObject("cube", &wall);
      cube.transform.SetPosition(CubeAt(w, c, 30));
      cube.AddComponent<BoxCollider>();
      cube.AddComponent<RigidBody>().AddExplosionForce(1000, BlastFrom(w), 10);
    }
  }
  SceneObject& avatar = engine.CreateObject("avatar");
  for (int c = 0; c < 5; ++c) {
    SceneObject& cube = engine.CreateObject("cube", &avatar);
    cube.transform.SetLocalPosition(AvatarCube(c, 0));
    cube.AddComponent<BoxCollider>();
  }
  // Building the scene is left out of the time, but the first frame is in it, with whatever it
  // does only once.
  auto start = std::chrono::steady_clock::now();
  for (int s = 0; s < kSteps; ++s) {
    avatar.transform.SetPosition({0, 0, 40 + kSpeed * kStep * static_cast<float>(s)});
    engine.RunFrame(kStep);
  }
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kSteps;
}

// Builds the same scene straight on Bullet and returns the mean microseconds a step. The timed
// part includes moving the avatar and working out the enters, since Bullet reports no enter events
// itself.
double BulletStepMicros(long long& enters) {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase broadphase;
  btGhostPairCallback ghostPairs;
  // Without this callback the ghosts' own pair caches stay empty and no enter would ever be
  // counted.
  broadphase.getOverlappingPairCache()->setInternalGhostPairCallback(&ghostPairs);
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &config);
  world.setGravity({0, -9.81f, 0});
  world.getDispatchInfo().m_deterministicOverlappingPairs = true;
  // Bullet takes half extents: 0.5 makes a cube of side 1.
  btBoxShape cubeShape({0.5f, 0.5f, 0.5f});
  btBoxShape triggerShape({kTriggerSide / 2, kTriggerSide / 2, 0.5f});
  btVector3 inertia;
  cubeShape.calculateLocalInertia(1, inertia);
  // Writes the transform only. An object already in the world also needs updateSingleAabb, or the
  // broadphase keeps its old box until the next refresh.
  auto place = [](btCollisionObject& o, Vec3 p) { o.getWorldTransform().setOrigin({p.x, p.y, p.z}); };
  constexpr int kStaticGroup = btBroadphaseProxy::StaticFilter, kTriggerGroup = btBroadphaseProxy::SensorTrigger;

  std::vector<std::unique_ptr<btPairCachingGhostObject>> triggers;
  for (int w = 0; w < kWalls; ++w) {
    auto t = std::make_unique<btPairCachingGhostObject>();
    t->setCollisionShape(&triggerShape);
    // Contacts are still found, which the enter count needs, but they push nothing.
    t->setCollisionFlags(btCollisionObject::CF_NO_CONTACT_RESPONSE);
    place(*t, TriggerCentre(w, 60));
    world.addCollisionObject(t.get(), kTriggerGroup, btBroadphaseProxy::AllFilter ^ kTriggerGroup);
    triggers.push_back(std::move(t));
  }
  std::vector<std::unique_ptr<btCollisionObject>> solids;
  auto addSolid = [&](Vec3 p) -> btCollisionObject& {
    auto o = std::make_unique<btCollisionObject>();
    o->setCollisionShape(&cubeShape);
    o->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
    place(*o, p);
    // Static objects are not paired with each other, so the avatar's cubes pass through the still
    // walls at no narrowphase cost.
    world.addCollisionObject(o.get(), kStaticGroup, btBroadphaseProxy::AllFilter ^ kStaticGroup);
    solids.push_back(std::move(o));
    return *solids.back();
  };
  for (int g = 0; g < kStillGroups; ++g) {
    for (int w = 0; w < kWalls; ++w) {
      for (int c = 0; c < kCubesPerWall; ++c) addSolid(CubeAt(w, c, 60 + 30.0f * g));
    }
  }
  std::vector<btCollisionObject*> avatar;
  // The solids vector owns these cubes. The raw pointers stay good as it grows, because only the
  // unique_ptrs move.
  for (int c = 0; c < 5; ++c) avatar.push_back(&addSolid(AvatarCube(c, 40)));
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  for (int w = 0; w < kWalls; ++w) {
    for (int c = 0; c < kCubesPerWall; ++c) {
      btRigidBody::btRigidBodyConstructionInfo info(1, nullptr, &cubeShape, inertia);
      info.m_angularDamping = 0.05f;
      Vec3 p = CubeAt(w, c, 30);
      info.m_startWorldTransform.setOrigin({p.x, p.y, p.z});
      auto body = std::make_unique<btRigidBody>(info);
      world.addRigidBody(body.get());
      Vec3 d = p - BlastFrom(w);
      float dist = d.Length();
      if (dist < 10) {
        // The force falls off linearly to zero at distance 10: the wall's middle cube, at distance
        // 1, gets 900, and a corner cube, at distance 3, gets 700. Bullet clears forces after a
        // step, so it acts in the first one only.
        Vec3 f = d.Normalized() * (1000 * (1 - dist / 10));
        body->applyCentralForce({f.x, f.y, f.z});
      }
      bodies.push_back(std::move(body));
    }
  }

  // A trigger's enters: what overlaps it now and did not in the step before.
  std::vector<std::vector<const btCollisionObject*>> before(kWalls), now(kWalls);
  btManifoldArray manifolds;
  auto start = std::chrono::steady_clock::now();
  for (int s = 0; s < kSteps; ++s) {
    float z = 40 + kSpeed * kStep * static_cast<float>(s);
    for (int c = 0; c < 5; ++c) {
      place(*avatar[c], AvatarCube(c, z));
      world.updateSingleAabb(avatar[c]);
    }
    // Zero substeps means one step of exactly kStep. A positive limit would cut the time into
    // Bullet's default 1/60 s steps and carry the remainder over.
    world.stepSimulation(kStep, 0);
    for (int w = 0; w < kWalls; ++w) {
      now[w].clear();
      btBroadphasePairArray& pairs = triggers[w]->getOverlappingPairCache()->getOverlappingPairArray();
      for (int i = 0; i < pairs.size(); ++i) {
        // The broadphase pairs boxes that merely come near: the exact test is the narrowphase's.
        manifolds.clear();
        // The ghost's cache only lists the pairs; the collision algorithm, and so the contacts,
        // hang on the world's own entry for the same two proxies.
        btBroadphasePair* pair = world.getPairCache()->findPair(pairs[i].m_pProxy0, pairs[i].m_pProxy1);
        if (pair && pair->m_algorithm) pair->m_algorithm->getAllContactManifolds(manifolds);
        for (int m = 0; m < manifolds.size(); ++m) {
          if (manifolds[m]->getNumContacts() == 0) continue;
          // The trigger may be either body of the manifold, so the other one has to be picked out.
          const btCollisionObject* other =
              manifolds[m]->getBody0() == triggers[w].get() ? manifolds[m]->getBody1() : manifolds[m]->getBody0();
          now[w].push_back(other);
          // One touching manifold is enough: a second would list the same body twice and count its
          // enter twice.
          break;
        }
      }
      // Sorted by address, as the binary search needs, both here and in the next step when this
      // list has become the earlier one.
      std::sort(now[w].begin(), now[w].end());
      for (const btCollisionObject* o : now[w]) enters += !std::binary_search(before[w].begin(), before[w].end(), o);
      // Keeps this step's list for the next comparison and hands the old storage back for reuse.
      // The lists start empty, so bodies inside a trigger at the first step count as enters.
      std::swap(before[w], now[w]);
    }
  }
  double micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kSteps;
  // The world does not own its objects, and the vectors holding them, declared after it, are
  // destroyed first. Taking the objects out here keeps the world's destructor from reaching freed
  // ones.
  for (auto& b : bodies) world.removeRigidBody(b.get());
  for (auto& o : solids) world.removeCollisionObject(o.get());
  for (auto& t : triggers) world.removeCollisionObject(t.get());
  return micros;
}

// Takes a copy, since it sorts. The list must not be empty; for an even count it gives the upper
// middle value, index 2 of 4.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, so the medians have at least one
  // value.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::vector<double> layer, bullet;
  long long layerEnters = 0, bulletEnters = 0;
  for (int r = 0; r < rounds; ++r) {
    // Reset each round, so the printed enters are those of the last round, not a sum. They let the
    // reader check that both sides saw similar overlaps.
    layerEnters = bulletEnters = 0;
    layer.push_back(LayerStepMicros(layerEnters));
    bullet.push_back(BulletStepMicros(bulletEnters));
  }
  double l = Median(layer), b = Median(bullet);
  std::printf("our layer:    %8.1f us a step (%lld trigger enters)\n", l, layerEnters);
  std::printf("Bullet alone: %8.1f us a step (%lld trigger enters)\n", b, bulletEnters);
  // Above 1 the layer is the slower: 1.50 means half as much time again as Bullet alone.
  std::printf("physics_bench: layer/Bullet %.2f\n", l / b);
  return 0;
}
