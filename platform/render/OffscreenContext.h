#pragma once
// An OpenGL 3.3 core context with no window and no display server (Mesa's EGL surfaceless
// platform), drawing into a framebuffer object of a fixed size: headless screenshots. EGL and GL
// stay inside the source file.

#include <memory>
#include <string>

#include "platform/core/Math.h"

namespace qf {

class OffscreenContext {
 public:
  OffscreenContext();
  ~OffscreenContext();
  OffscreenContext(const OffscreenContext&) = delete;
  OffscreenContext& operator=(const OffscreenContext&) = delete;

  // Creates the context, makes it current and binds a framebuffer of `size` pixels for drawing;
  // false, with the reason in `error`, when EGL or the driver cannot.
  bool Open(Vec2Int size, std::string& error);
  Vec2Int Size() const;
  // The framebuffer drawn into: the renderer's target (Renderer::SetTargetFramebuffer).
  unsigned Framebuffer() const;
  // Binds the framebuffer for reading the frame drawn since Open; call before reading pixels.
  void FinishFrame();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qf
