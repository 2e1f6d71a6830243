// The CPU cost of a drawn frame of a run: the real game scene, flown by the bot, drawn every frame
// by the window's renderer into an offscreen OpenGL context (Mesa's EGL surfaceless platform, no
// display needed) on the machine's GL. The run passes walls, completes a level, then the bot lets
// go and the avatar hits a wrong wall, so every effect fires in the frames measured. Each frame is
// timed from its input step to the end of its drawing (glFinish): process CPU time (the driver's
// threads included) and wall time. At 540x960 and 1920x1080: with 4x multisampling and no effect
// (what multisampling costs), the plain light of old, no effect, each effect alone, and all of
// them. The last line gives the frame with every effect: CPU time at 540x960, wall time and frame
// rate at 1920x1080. Set LP_NUM_THREADS for Mesa's software renderer's threads (and taskset for
// the cores).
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

#include "content/GameContent.h"
#include "content/GameScene.h"
#include "gameplay/ImpactEffects.h"
#include "platform/app/App.h"
#include "platform/app/ContentPath.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/SceneObject.h"
#include "platform/core/Trace.h"
#include "platform/input/Input.h"
#include "platform/render/Lighting.h"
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
  bool lost = false;  // the wrong wall was hit: its frames are timed apart
  std::vector<double> cpu, wall, lossCpu, lossWall;

  void PollInput() override {
    cpuStart_ = CpuSeconds();
    wallStart_ = WallSeconds();
  }
  void Draw() override {
    glFinish();  // count the rasterising, not just the submission
    if (!measuring) return;
    (lost ? lossCpu : cpu).push_back(CpuSeconds() - cpuStart_);
    (lost ? lossWall : wall).push_back(WallSeconds() - wallStart_);
  }

 private:
  double cpuStart_ = 0, wallStart_ = 0;
};

// Flying (passes, a level up) and after the wrong wall (the shatter, the revive screen) apart.
struct Figures {
  double cpuMs = 0, wallMs = 0, cpuWorstMs = 0, lossCpuMs = 0, lossWallMs = 0;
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
  uint32_t effects;         // ImpactEffects::Effect bits
  bool plainLight = false;  // the renderer's default light: no sheen, border, glint, haze or contrast
};

bool RunOnce(qf::Vec2Int size, const Config& config, double seconds, const std::filesystem::path& dir, Figures& out) {
  const std::filesystem::path script = dir / "run.txt";
  {
    std::ofstream s(script);
    // Passes and a level up with the bot flying, then a wrong wall once it lets go.
    s << "autoplay runs\nuntil run_start\nwait " << seconds * 0.65 << "\nautoplay off\nwait " << seconds * 0.35 << "\n";
  }
  qf::ProcessState::Reset();
  qf::Input::Reset();
  qf::Log::SetEcho(false);
  const std::string sizeText = std::to_string(size.x) + "x" + std::to_string(size.y);
  std::vector<std::string> args = {"quadfit",   "--headless",   "--scene", "Game",   "--seed",        "1",
                                   "--network", "off",          "--size",  sizeText, "--max-seconds", "0",
                                   "--script",  script.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());

  qf::OffscreenContext context;
  std::unique_ptr<qf::Renderer> renderer;
  FrameClock clock;
  bool opened = false;
  int listener = qf::Trace::AddListener([&clock](std::string_view ev, const qf::Trace::Fields&) {
    if (ev == "run_start") clock.measuring = true;
    if (ev == "wrong_wall") clock.lost = true;
  });
  qf::GameSetup setup;
  setup.registerScenes = [&config](qf::Engine& engine) {
    // The game scene as a drawn run builds it, with only the configuration's effects playing.
    engine.RegisterScene("Game", [&config](qf::Engine& e) {
      qf::GameSettings settings = qf::GameSettings::From(qf::Options::Current());
      settings.drawn = true;
      BuildGameScene(e, settings);
      if (qf::SceneObject* controller = e.FindWithTag("GameController")) {
        if (auto* effects = controller->GetComponent<ImpactEffects>()) effects->playing = config.effects;
      }
      qf::SceneObject* camera = e.FindWithTag("MainCamera");
      auto* lighting = camera ? camera->GetComponent<qf::Lighting>() : nullptr;
      if (lighting && config.plainLight) static_cast<qf::Light&>(*lighting) = qf::Light{};
    });
  };
  setup.start = [&](qf::Engine& engine, const qf::Options&) {
    GameContent::StartClips(false);  // silent, as headless
    std::string error;
    if (!context.Open(size, error)) {
      std::fprintf(stderr, "render_bench: %s\n", error.c_str());
      return;
    }
    renderer = std::make_unique<qf::Renderer>();
    if (!renderer->Init(qf::LocateContentDir(QUADFIT_CONTENT_DIR))) return;
    renderer->SetViewport(size);
    renderer->SetSamples(config.samples);
    renderer->SetUiSource(qf::CollectUi);
    engine.AddSystem(renderer.get());
    engine.AddSystem(&clock);
    opened = true;
  };
  int status = qf::RunGame(static_cast<int>(argv.size()), argv.data(), setup);
  qf::Trace::RemoveListener(listener);
  renderer.reset();  // while its context is current
  if (!opened || status != 0 || clock.cpu.empty() || clock.lossCpu.empty()) {
    std::fprintf(stderr, "render_bench: the %s run did not draw (status %d)\n", sizeText.c_str(), status);
    return false;
  }
  out.cpuMs = Mean(clock.cpu) * 1e3;
  out.wallMs = Mean(clock.wall) * 1e3;
  out.cpuWorstMs = Worst(clock.cpu) * 1e3;
  out.lossCpuMs = Mean(clock.lossCpu) * 1e3;
  out.lossWallMs = Mean(clock.lossWall) * 1e3;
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
  using E = ImpactEffects;
  const Config configs[] = {
      {"4x multisampling, no effect", 4, 0},
      {"plain light, no effect", 0, 0, true},
      {"no effect", 0, 0},
      {"opening glow", 0, E::kGlow},
      {"camera kick", 0, E::kKick},
      {"+1", 0, E::kPlusOne},
      {"level sweep", 0, E::kSweep},
      {"star trails", 0, E::kTrails},
      {"shake", 0, E::kShake},
      {"flash", 0, E::kFlash},
      {"debris glint", 0, E::kGlint},
      {"every effect", 0, E::kAll},
  };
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
      std::printf(
          "%4dx%-4d %-28s flying %6.2f ms CPU (95th percentile %6.2f), %6.2f ms wall; "
          "after the wrong wall %6.2f ms CPU, %6.2f ms wall\n",
          sizes[s].x, sizes[s].y, c.name, f.cpuMs, f.cpuWorstMs, f.wallMs, f.lossCpuMs, f.lossWallMs);
      std::fflush(stdout);
      if (c.effects == E::kAll) headline[s] = f;
    }
  }
  std::filesystem::remove_all(dir);
  if (!ok) return 1;
  std::printf(
      "render_bench: every effect, no multisampling: 540x960 %.2f ms CPU a frame flying (%.2f after the "
      "wrong wall); 1920x1080 %.2f ms wall a frame flying (%.0f fps), %.2f after the wrong wall (%.0f fps)\n",
      headline[0].cpuMs, headline[0].lossCpuMs, headline[1].wallMs, 1000.0 / headline[1].wallMs, headline[1].lossWallMs,
      1000.0 / headline[1].lossWallMs);
  return 0;
}
