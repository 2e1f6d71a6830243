// The cost of the engine's frame: stepping many components, and resuming many waiting tasks.

#include <benchmark/benchmark.h>

#include "platform/core/Component.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/SceneObject.h"

namespace {

using namespace qf;

class Spinner : public Component {
 public:
  float angle = 0;

 protected:
  void OnUpdate() override { angle += 90 * GetEngine().DeltaTime(); }
  void OnFixedUpdate() override {
    Vec3 p = GetTransform().LocalPosition();
    GetTransform().SetLocalPosition({p.x, p.y, p.z + 0.1f});
  }
};

// One frame at 60 Hz with 1,000 components on 1,000 objects (10 parents of 100).
void BM_FrameWith1000Components(benchmark::State& state) {
  Engine engine;
  for (int p = 0; p < 10; ++p) {
    SceneObject& parent = engine.CreateObject("parent");
    for (int i = 0; i < 100; ++i) engine.CreateObject("child", &parent).AddComponent<Spinner>();
  }
  engine.RunFrame(1.0 / 60);
  for (auto _ : state) engine.RunFrame(1.0 / 60);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FrameWith1000Components);

class Looper : public Component {
 public:
  long long resumes = 0;
  static FrameTask Loop(Looper* self) {
    for (;;) {
      co_await NextFrame();
      ++self->resumes;
    }
  }
};

// One frame in which 10,000 tasks (100 owners of 100) resume from a next-frame wait.
void BM_Resume10000WaitingTasks(benchmark::State& state) {
  Engine engine;
  for (int o = 0; o < 100; ++o) {
    auto& l = engine.CreateObject("owner").AddComponent<Looper>();
    for (int i = 0; i < 100; ++i) l.StartTask(Looper::Loop(&l));
  }
  engine.RunFrame(1.0 / 60);
  for (auto _ : state) engine.RunFrame(1.0 / 60);
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Resume10000WaitingTasks);

// The same tasks waiting on timers that are not due: the cost of carrying them.
void BM_Carry10000SecondsWaits(benchmark::State& state) {
  Engine engine;
  auto& l = engine.CreateObject("owner").AddComponent<Looper>();
  for (int i = 0; i < 10000; ++i) {
    l.StartTask([](Looper*) -> FrameTask { co_await Seconds(1e9); }(&l));
  }
  for (auto _ : state) engine.RunFrame(1.0 / 60);
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Carry10000SecondsWaits);

}  // namespace

BENCHMARK_MAIN();
