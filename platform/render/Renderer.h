#pragma once
// The OpenGL 3.3 core renderer, plugged into the engine's draw step. Each frame it draws the cubes
// (instanced, gathered in batches by shared material, lit as the scene's Lighting says), the
// background behind them, the star fields, then the user interface on top, with what the
// scene's FrameLookSources add. Needs a current GL context; no GL type shows here, so callers
// stay free of GL headers.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Engine.h"
#include "platform/core/Math.h"
#include "platform/ui/UiDrawList.h"

namespace qf {

class Renderer : public EngineSystem {
 public:
  struct Stats {
    int drawCalls = 0;
    int cubes = 0;
    int materials = 0;
    int particles = 0;
    int uiQuads = 0;
  };

  Renderer();
  ~Renderer() override;
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Builds shaders, buffers and the font atlas in the current context; false (and an error line)
  // when that fails.
  bool Init(std::string contentDir);
  // The framebuffer's size in pixels (the drawable size, which high-DPI screens make larger than
  // the window).
  void SetViewport(Vec2Int pixels);
  Vec2Int Viewport() const;
  // Called each frame with an empty list for the UI to fill.
  void SetUiSource(std::function<void(UiDrawList&)> source);
  // The framebuffer the frame ends in and ReadPixels reads: by default the one bound at Init (the
  // window's, or an offscreen context's). It needs a depth buffer.
  void SetTargetFramebuffer(unsigned framebuffer);
  // Multisampled drawing of the 3D view with this many samples (0: none), at most what the
  // driver offers; the user interface smooths its own edges. None until set.
  void SetSamples(int samples);
  int Samples() const;
  // The driver's own name (GL_RENDERER), and whether a name is that of a software rasteriser.
  std::string DriverName() const;
  static bool IsSoftwareDriver(std::string_view name);

  void Draw() override;
  void SceneUnloading() override;

  // Renders one frame now, outside the engine's frame (tests, benchmarks).
  void Render();
  // The framebuffer as RGB rows, top first, alpha dropped.
  std::vector<uint8_t> ReadPixels() const;
  // Reads the framebuffer and writes it to `path` as an opaque PNG (what a window and a headless
  // screenshot both save); false, with an error line, when it cannot.
  bool SaveScreenshot(const std::string& path) const;
  Stats LastStats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qf
