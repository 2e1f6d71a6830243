// Frame time of the OpenGL renderer under Mesa's software rasteriser: 400 cubes in 4 materials,
// a star field and a menu-like UI (60 quads, 30 texts). Needs a display: run under xvfb-run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <epoxy/gl.h>

#include "platform/app/Window.h"
#include "platform/core/Camera.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/SceneObject.h"
#include "platform/render/Material.h"
#include "platform/render/MeshRenderer.h"
#include "platform/render/ParticleSystem.h"
#include "platform/render/Renderer.h"

namespace {

// The scene is set up before the timing loop, so building it is not measured. The library may call
// this function again with another iteration count, and then the engine, window and scene are all
// made afresh.
void BM_MenuFrame(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    // SkipWithError only marks the run as failed; the return is what keeps the code from going on
    // to open a window.
    state.SkipWithError("no display: run under xvfb-run -a -s \"-screen 0 1280x1024x24\"");
    return;
  }
  qf::Log::SetEcho(false);
  qf::Engine engine;
  qf::Window window;
  qf::Window::Settings settings;
  // With vsync on, a frame would wait for the display, and the time would show the refresh rate
  // instead of the drawing cost.
  settings.vsync = false;
  if (!window.Open(engine, settings)) {
    state.SkipWithError("no OpenGL 3.3 core window");
    return;
  }
  qf::SceneObject& cam = engine.CreateObject("Main Camera");
  cam.SetTag("MainCamera");
  cam.AddComponent<qf::Camera>().background = {0.2f, 0.3f, 0.5f, 1};
  qf::MaterialRef materials[4] = {qf::Material::Create({1, 0.3f, 0.2f, 1}), qf::Material::Create({0.2f, 0.8f, 0.4f, 1}),
                                  qf::Material::Create({0.3f, 0.4f, 1, 1}), qf::Material::Create({1, 0.9f, 0.2f, 1})};
  // Four walls of 10 x 10 cubes ahead of the camera.
  for (int i = 0; i < 400; ++i) {
    // For i = 237 this gives wall 2, x 7 and y 3, so the cube stands at (-11 + 7, 1 + 3, 30) =
    // (-4, 4, 30). Both axes run from -11 to -2 or from 1 to 10, which leaves a gap between the
    // walls.
    int wall = i / 100, x = i % 10, y = (i / 10) % 10;
    qf::SceneObject& o = engine.CreateObject("cube");
    o.transform.SetPosition({(wall % 2 ? 1.0f : -11.0f) + x, (wall / 2 ? 1.0f : -11.0f) + y, 30.0f});
    o.AddComponent<qf::MeshRenderer>(materials[wall]);
  }
  qf::SceneObject& starsObject = engine.CreateObject("stars");
  starsObject.transform.SetPosition({0, 0, 60});
  starsObject.AddComponent<qf::ParticleSystem>().startSpeed = 15;

  std::vector<std::string> texts;
  for (int i = 0; i < 30; ++i) texts.push_back("Label " + std::to_string(i * 37) + " Best");
  qf::UiDrawList menu;
  for (int i = 0; i < 60; ++i) {
    qf::UiDrawItem q;
    // Six columns and ten rows: i = 59 lands at x = 450, y = 864, so its quad spans (454, 868) to
    // (536, 956).
    float x = static_cast<float>((i % 6) * 90), y = static_cast<float>((i / 6) * 96);
    q.min = {x + 4, y + 4};
    q.max = {x + 86, y + 92};
    q.cornerRadius = i % 3 ? 18.0f : 0.0f;
    q.color = {1, 1, 1, 0.8f};
    if (i % 10 == 0) {
      q.fill = qf::UiDrawItem::Fill::Radial;
      q.fillAmount = 0.6f;
    }
    menu.items.push_back(q);
  }
  for (int i = 0; i < 30; ++i) {
    qf::UiDrawItem t;
    t.kind = qf::UiDrawItem::Kind::Text;
    float y = static_cast<float>(i * 32);
    t.min = {10, y};
    t.max = {530, y + 32};
    t.text = texts[i];
    t.fontSize = 22;
    t.bold = i % 2;
    t.color = {0.1f, 0.1f, 0.1f, 1};
    menu.items.push_back(t);
  }
  // The list is captured by reference, so `menu` must outlive the last frame. Its items are copied
  // on each call, and that copy counts as frame time.
  window.GetRenderer().SetUiSource([&](qf::UiDrawList& list) { list.items = menu.items; });
  engine.AddSystem(&window.GetRenderer());
  for (int i = 0; i < 10; ++i) engine.RunFrame(1.0 / 60);  // glyphs and buffers settle

  for (auto _ : state) {
    engine.RunFrame(1.0 / 60);
    glFinish();  // count the rasterising, not just the submission
  }
  // QUADFIT_BENCH_SHOT=FILE keeps a picture of the measured frame.
  if (const char* shot = std::getenv("QUADFIT_BENCH_SHOT")) {
    engine.RunFrame(1.0 / 60);
    window.SaveScreenshot(shot);
  }
  qf::Renderer::Stats s = window.GetRenderer().LastStats();
  state.counters["cubes"] = s.cubes;
  state.counters["materials"] = s.materials;
  state.counters["stars"] = s.particles;
  state.counters["uiQuads"] = s.uiQuads;
  state.counters["drawCalls"] = s.drawCalls;
  // Locals are destroyed in reverse order, so the window and its renderer go before the engine;
  // the engine has to let go of the renderer first.
  engine.RemoveSystem(&window.GetRenderer());
}
BENCHMARK(BM_MenuFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
