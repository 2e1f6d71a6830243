#include "platform/app/Offscreen.h"

#include <algorithm>
#include <cstdio>

#include "platform/app/App.h"
#include "platform/app/ContentPath.h"
#include "platform/app/HeadlessDriver.h"
#include "platform/app/Multisampling.h"
#include "platform/app/Options.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/render/OffscreenContext.h"
#include "platform/render/Renderer.h"

#ifndef QUADFIT_CONTENT_DIR
#define QUADFIT_CONTENT_DIR "content"
#endif

namespace qf {
namespace {

std::string NoContext(const std::string& reason) {
  return "no offscreen OpenGL context for the headless screenshot: " + reason;
}

std::string SecondsText(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", s);
  return text;
}

// Draws the frame that reaches the screenshot time, in the frame's draw step where a window's
// renderer draws (after the other systems), and nothing before it: the run costs what a plain
// headless run costs, and game state is only read.
class ScreenshotFrame : public EngineSystem {
 public:
  ScreenshotFrame(Engine& engine, Renderer& renderer, double at) : engine_(engine), renderer_(renderer), at_(at) {}
  void Draw() override {
    // The clock the run's limit counts (as a window's screenshot does): it runs on while the game
    // is paused, and through a replay watched in the session, whose game time starts from zero.
    if (drawn_ || engine_.RealTime() + kTimeEpsilon < at_) return;
    renderer_.Render();
    drawn_ = true;
  }
  bool Drawn() const { return drawn_; }

 private:
  Engine& engine_;
  Renderer& renderer_;
  double at_;
  bool drawn_ = false;
};

}  // namespace

std::string OffscreenProblem(const Options& options) {
  OffscreenContext probe;
  std::string error;
  return probe.Open(options.size, error) ? std::string() : NoContext(error);
}

int RunHeadlessScreenshot(Engine& engine, const Options& options, ScriptPlayer* player) {
  const Vec2Int size = engine.ScreenSize();
  OffscreenContext context;
  std::string error;
  if (!context.Open(size, error)) {
    std::fprintf(stderr, "%s\n", NoContext(error).c_str());
    return 2;
  }
  // Made after the context, so its GL objects go while the context is still current.
  Renderer renderer;
  if (!renderer.Init(LocateContentDir(QUADFIT_CONTENT_DIR))) return 1;
  renderer.SetViewport(size);
  renderer.SetUiSource(CollectUi);  // the window's UI draw list
  // As a window on this driver would draw it.
  renderer.SetSamples(StoredMultisampling(Renderer::IsSoftwareDriver(renderer.DriverName())).samples);

  ScreenshotFrame frame(engine, renderer, options.screenshotAfter);
  double limit = options.MaxSecondsInForce();
  limit = limit > 0 ? std::min(limit, options.screenshotAfter) : options.screenshotAfter;
  engine.AddSystem(&frame);
  int status = RunHeadless(engine, options.frameRate, limit, player);
  engine.RemoveSystem(&frame);
  if (!frame.Drawn()) return MissedScreenshot(options, status);
  context.FinishFrame();
  return renderer.SaveScreenshot(options.screenshotPath) ? status : 1;
}

int MissedScreenshot(const Options& options, int status) {
  double now = Engine::HasCurrent() ? Engine::Current().RealTime() : 0;
  Log::Error("the run ended at " + SecondsText(now) + " s, before the screenshot at " +
             SecondsText(options.screenshotAfter) + " s: no screenshot written");
  return status != 0 ? status : 1;
}

}  // namespace qf
