// The CPU cost of a drawn frame of a run: the real game scene, flown by the bot, drawn every frame
// by the window's renderer into an offscreen OpenGL context (Mesa's EGL surfaceless platform, no
// display needed). The run passes walls, completes a level, then the bot lets go and the avatar
// hits a wrong wall, so every effect fires in the frames measured. Each frame is timed from its
// input step to the end of its drawing (glFinish): process CPU time (the driver's threads
// included) and wall time. Set LP_NUM_THREADS for Mesa's software renderer's threads.
//   build/bin/render_bench [seconds of run measured, default 14]

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <epoxy/gl.h>

#include "content/GameScene.h"
#include "content/Scenes.h"
#include "platform/app/App.h"
#include "platform/app/ContentPath.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/Trace.h"
#include "platform/input/Input.h"
#include "platform/render/OffscreenContext.h"
#include "platform/render/Renderer.h"

using namespace game;  // the game's scenes, measured

namespace {

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Times each frame while `measuring`: from the frame's input step (the first step of a frame) to
// the end of its draw, the renderer's draw included (it is added before this one).
class FrameClock : public qf::EngineSystem {
 public:
  bool measuring = false;
  std::vector<double> cpu, wall;

  void PollInput() override {
    cpuStart_ = CpuSeconds();
    wallStart_ = WallSeconds();
  }
  void Draw() override {
    glFinish();  // count the rasterising, not just the submission
    if (!measuring) return;
    cpu.push_back(CpuSeconds() - cpuStart_);
    wall.push_back(WallSeconds() - wallStart_);
  }

 private:
  double cpuStart_ = 0, wallStart_ = 0;
};

struct Figures {
  double cpuMs = 0, wallMs = 0, cpuWorstMs = 0;
  int frames = 0;
  qf::Renderer::Stats stats;  // of the last frame
};

double Mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? 0 : s / static_cast<double>(v.size());
}

// The 95th percentile.
double Worst(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

struct Config {
  const char* name;
  int samples;
};

bool RunOnce(qf::Vec2Int size, const Config& config, double seconds, const std::filesystem::path& dir,
             Figures& out) {
  const std::filesystem::path script = dir / "run.txt";
  {
    std::ofstream s(script);
    // Passes and a level up with the bot flying, then a wrong wall once it lets go.
    s << "autoplay runs\nuntil run_start\nwait " << seconds * 0.65 << "\nautoplay off\nwait " << seconds * 0.35
      << "\n";
  }
  qf::ProcessState::Reset();
  qf::Input::Reset();
  qf::Log::SetEcho(false);
  const std::string sizeText = std::to_string(size.x) + "x" + std::to_string(size.y);
  std::vector<std::string> args = {"quadfit", "--headless", "--scene", "Game", "--seed", "4", "--network", "off",
                                   "--size", sizeText, "--max-seconds", "0", "--script", script.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());

  qf::OffscreenContext context;
  std::unique_ptr<qf::Renderer> renderer;
  FrameClock clock;
  bool opened = false;
  int listener = qf::Trace::AddListener([&clock](std::string_view ev, const qf::Trace::Fields&) {
    if (ev == "run_start") clock.measuring = true;
  });
  qf::GameSetup setup;
  setup.registerScenes = RegisterScenes;
  setup.start = [&](qf::Engine& engine, const qf::Options&) {
    std::string error;
    if (!context.Open(size, error)) {
      std::fprintf(stderr, "render_bench: %s\n", error.c_str());
      return;
    }
    (void)config;
    renderer = std::make_unique<qf::Renderer>();
    if (!renderer->Init(qf::LocateContentDir(QUADFIT_CONTENT_DIR))) return;
    renderer->SetViewport(size);
    renderer->SetUiSource(qf::CollectUi);
    engine.AddSystem(renderer.get());
    engine.AddSystem(&clock);
    opened = true;
  };
  int status = qf::RunGame(static_cast<int>(argv.size()), argv.data(), setup);
  qf::Trace::RemoveListener(listener);
  if (renderer) out.stats = renderer->LastStats();
  renderer.reset();  // while its context is current
  if (!opened || status != 0 || clock.cpu.empty()) {
    std::fprintf(stderr, "render_bench: the %s run did not draw (status %d)\n", sizeText.c_str(), status);
    return false;
  }
  out.cpuMs = Mean(clock.cpu) * 1e3;
  out.wallMs = Mean(clock.wall) * 1e3;
  out.cpuWorstMs = Worst(clock.cpu) * 1e3;
  out.frames = static_cast<int>(clock.cpu.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(2.0, std::atof(argv[1])) : 14.0;
  char tmpl[] = "/tmp/quadfit-render-bench-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  const char* threads = std::getenv("LP_NUM_THREADS");
  std::printf("render_bench: a drawn frame of a run, %.0f s of it; LP_NUM_THREADS=%s\n", seconds,
              threads ? threads : "(unset)");
  const Config configs[] = {{"as shipped", 4}};
  const qf::Vec2Int sizes[] = {{540, 960}, {1920, 1080}};
  Figures headline[2];
  bool ok = true;
  for (int s = 0; s < 2; ++s) {
    for (const Config& c : configs) {
      Figures f;
      if (!RunOnce(sizes[s], c, seconds, dir, f)) {
        ok = false;
        continue;
      }
      std::printf("%4dx%-4d %-28s %6.2f ms CPU a frame (95th percentile %6.2f), %6.2f ms wall, %d frames; "
                  "last frame: %d draw calls, %d cubes, %d stars, %d UI quads\n",
                  sizes[s].x, sizes[s].y, c.name, f.cpuMs, f.cpuWorstMs, f.wallMs, f.frames, f.stats.drawCalls,
                  f.stats.cubes, f.stats.particles, f.stats.uiQuads);
      headline[s] = f;
    }
  }
  std::filesystem::remove_all(dir);
  if (!ok) return 1;
  std::printf("render_bench: 540x960 %.2f ms CPU a frame; 1920x1080 %.2f ms wall a frame (%.0f fps)\n",
              headline[0].cpuMs, headline[1].wallMs, 1000.0 / headline[1].wallMs);
  return 0;
}
