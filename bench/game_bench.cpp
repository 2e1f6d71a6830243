// The headless game's speed: an autoplay run of 120 s of game time, timed on the wall clock.
// The counter game_s_per_s is game seconds per wall-clock second.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "content/Scenes.h"
#include "platform/app/App.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/input/Input.h"

namespace {

constexpr double kGameSeconds = 120;

void BM_AutoplayRun(benchmark::State& state) {
  char tmpl[] = "/tmp/quadfit-bench-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  std::ofstream(dir / "script.txt") << "wait 0.5\nclick MainMenue\nwait " << kGameSeconds << "\n";
  qf::Log::SetEcho(false);
  for (auto _ : state) {
    qf::ProcessState::Reset();
    qf::Input::Reset();
    std::vector<std::string> args = {"quadfit", "--headless", "--autoplay", "--scene", "Game", "--seed", "3",
                                     "--data-dir", (dir / "data").string(), "--script",
                                     (dir / "script.txt").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    qf::GameSetup setup;
    setup.registerScenes = RegisterScenes;
    benchmark::DoNotOptimize(qf::RunGame(static_cast<int>(argv.size()), argv.data(), setup));
  }
  state.counters["game_s_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * (kGameSeconds + 0.5), benchmark::Counter::kIsRate);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AutoplayRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
