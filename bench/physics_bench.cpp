// One fixed step with 400 exploding unit cubes: through our layer (transforms pushed and pulled,
// trigger pass) against Bullet alone with the same bodies and forces. Each measured run starts
// from the same state and times 100 steps, so both sides see the same contacts.

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <memory>
#include <vector>

#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/physics/BoxCollider.h"
#include "platform/physics/PhysicsSystem.h"
#include "platform/physics/RigidBody.h"

namespace {

using namespace qf;

constexpr int kWalls = 16;
constexpr int kCubesPerWall = 25;
constexpr int kSteps = 100;
constexpr float kStep = 0.02f;

// Sixteen 5 x 5 walls of cubes in four groups, as the course lays them out.
Vec3 CubePosition(int wall, int cube) {
  float wx = (wall % 2 == 0 ? -5.0f : 5.0f);
  float wy = (wall / 2 % 2 == 0 ? -5.0f : 5.0f);
  float wz = static_cast<float>(wall / 4) * 30.0f;
  return {wx + static_cast<float>(cube % 5) - 2, wy + static_cast<float>(cube / 5) - 2, wz};
}

Vec3 ExplosionPoint(int wall) {
  Vec3 c = CubePosition(wall, 12);
  return c + Vec3{c.x < 0 ? -1.0f : 1.0f, c.y < 0 ? -1.0f : 1.0f, 1};
}

void BM_Step400ExplodingCubesThroughLayer(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto physics = std::make_unique<PhysicsSystem>();
    auto engine = std::make_unique<Engine>();
    engine->AddSystem(physics.get());
    for (int w = 0; w < kWalls; ++w) {
      SceneObject& wall = engine->CreateObject("wall");
      for (int c = 0; c < kCubesPerWall; ++c) {
        SceneObject& cube = engine->CreateObject("cube", &wall);
        cube.transform.SetPosition(CubePosition(w, c));
        cube.AddComponent<BoxCollider>();
        cube.AddComponent<RigidBody>().AddExplosionForce(1000, ExplosionPoint(w), 10);
      }
    }
    state.ResumeTiming();
    for (int s = 0; s < kSteps; ++s) engine->RunFrame(kStep);
    state.PauseTiming();
    engine.reset();
    physics.reset();
    state.ResumeTiming();
  }
  state.counters["us_per_step"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSteps * 1e-6, benchmark::Counter::kIsRate |
                                                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_Step400ExplodingCubesThroughLayer)->Unit(benchmark::kMillisecond);

void BM_Step400ExplodingCubesBulletAlone(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher(&config);
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &config);
    world.setGravity({0, -9.81f, 0});
    world.getDispatchInfo().m_deterministicOverlappingPairs = true;
    btBoxShape shape({0.5f, 0.5f, 0.5f});
    btVector3 inertia;
    shape.calculateLocalInertia(1, inertia);
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    for (int w = 0; w < kWalls; ++w) {
      for (int c = 0; c < kCubesPerWall; ++c) {
        btRigidBody::btRigidBodyConstructionInfo info(1, nullptr, &shape, inertia);
        info.m_angularDamping = 0.05f;
        Vec3 p = CubePosition(w, c);
        info.m_startWorldTransform.setOrigin({p.x, p.y, p.z});
        auto body = std::make_unique<btRigidBody>(info);
        world.addRigidBody(body.get());
        Vec3 d = p - ExplosionPoint(w);
        float dist = d.Length();
        if (dist < 10) {
          Vec3 f = d.Normalized() * (1000 * (1 - dist / 10));
          body->applyCentralForce({f.x, f.y, f.z});
        }
        bodies.push_back(std::move(body));
      }
    }
    state.ResumeTiming();
    for (int s = 0; s < kSteps; ++s) world.stepSimulation(kStep, 0);
    state.PauseTiming();
    for (auto& b : bodies) world.removeRigidBody(b.get());
    state.ResumeTiming();
  }
  state.counters["us_per_step"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSteps * 1e-6, benchmark::Counter::kIsRate |
                                                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_Step400ExplodingCubesBulletAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
