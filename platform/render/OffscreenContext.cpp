/*
 * Brings up EGL on the surfaceless platform, makes an OpenGL 3.3 core context current with no
 * surface at all, and gives it a framebuffer of its own to draw into. Open runs the steps in
 * order, as the driver's limits can be asked only once the context is current, then tries a
 * multisampled framebuffer and falls back to a plain one. Drawing goes to drawFbo; FinishFrame
 * makes its pixels readable, through resolveFbo when multisampled. The destructor copes with an
 * Open that stopped at any step.
 */
#include "platform/render/OffscreenContext.h"

// Only the surfaceless platform is used: keep Xlib's headers (and their macros) out.
#define EGL_NO_X11
// EGL through libepoxy, as GL is: its headers and the system's EGL headers clash.
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qf {
namespace {

// The window asks for 4x MSAA; the offscreen frame matches it where the driver has it.
constexpr GLint kSamples = 4;

// Matches whole names in a space-separated list: a hit counts only between spaces or the list's
// ends. Looking for EGL_A in "EGL_A_B EGL_A" passes over the first hit, as '_' follows it, and
// accepts the second. A null list, which eglQueryString returns on failure, counts as having
// nothing.
bool HasExtension(const char* list, const char* name) {
  if (!list) return false;
  const size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  }
  return false;
}

// eglGetError also resets the thread's error, so this has to run right after the call that failed,
// and only once for it.
std::string EglError(const char* what) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(eglGetError()));
  return std::string(what) + " failed (EGL error " + code + ")";
}

}  // namespace

struct OffscreenContext::Impl {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  Vec2Int size{0, 0};
  // A zero name means the object does not exist, which lets DeleteFramebuffers run on a half-built
  // set. The resolve pair is made only when multisampled is true.
  GLuint drawFbo = 0, resolveFbo = 0;
  GLuint drawColor = 0, drawDepth = 0, resolveColor = 0;
  bool multisampled = false;

  bool CreateContext(std::string& error);
  bool CreateFramebuffer(GLint samples, std::string& error);
  void DeleteFramebuffers();
};

bool OffscreenContext::Impl::CreateContext(std::string& error) {
  // No display exists yet: asking with EGL_NO_DISPLAY gives the client extensions, or null where
  // EGL does not support that query.
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
    error = "EGL has no surfaceless platform (EGL_MESA_platform_surfaceless; install libegl-mesa0)";
    return false;
  }
  display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
    error = EglError("eglInitialize on the surfaceless platform");
    // With the display forgotten, the destructor returns early instead of cleaning up after one
    // that was never initialised.
    display = EGL_NO_DISPLAY;
    return false;
  }
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  if (!HasExtension(extensions, "EGL_KHR_surfaceless_context")) {
    error = "EGL cannot make a context current without a surface (EGL_KHR_surfaceless_context)";
    return false;
  }
  // eglCreateContext makes a context for the API bound on this thread, which is OpenGL ES until
  // told otherwise.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    error = EglError("eglBindAPI(EGL_OPENGL_API)");
    return false;
  }
  // The surfaceless platform offers pbuffer configs only; the frame goes into our own
  // framebuffer, so any OpenGL-capable config (or none at all) will do.
  const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                     EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  // Finding no match still counts as success for eglChooseConfig, so the number found is checked
  // too.
  if (!eglChooseConfig(display, configAttributes, &config, 1, &configs) || configs < 1) {
    if (!HasExtension(extensions, "EGL_KHR_no_config_context")) {
      error = "EGL offers no OpenGL config on the surfaceless platform";
      return false;
    }
    config = EGL_NO_CONFIG_KHR;
  }
  const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3,
                                      EGL_CONTEXT_MINOR_VERSION, 3,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                      EGL_NONE};
  context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
  if (context == EGL_NO_CONTEXT) {
    error = EglError("creating an OpenGL 3.3 core context");
    return false;
  }
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    error = EglError("eglMakeCurrent");
    return false;
  }
  return true;
}

bool OffscreenContext::Impl::CreateFramebuffer(GLint samples, std::string& error) {
  multisampled = samples > 0;
  // Leaves the new buffer bound, as both storage calls act on the bound renderbuffer. Colour and
  // depth must get the same sample count, or the framebuffer is incomplete.
  auto storage = [&](GLuint& buffer, GLenum format, GLint count) {
    glGenRenderbuffers(1, &buffer);
    glBindRenderbuffer(GL_RENDERBUFFER, buffer);
    if (count > 0) glRenderbufferStorageMultisample(GL_RENDERBUFFER, count, format, size.x, size.y);
    else glRenderbufferStorage(GL_RENDERBUFFER, format, size.x, size.y);
  };
  glGenFramebuffers(1, &drawFbo);
  glBindFramebuffer(GL_FRAMEBUFFER, drawFbo);
  storage(drawColor, GL_RGBA8, samples);
  storage(drawDepth, GL_DEPTH_COMPONENT24, samples);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, drawColor);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, drawDepth);
  bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (complete && multisampled) {
    // Multisampled pixels cannot be read directly: they are resolved into this one.
    glGenFramebuffers(1, &resolveFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, resolveFbo);
    storage(resolveColor, GL_RGBA8, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, resolveColor);
    complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  if (!complete) {
    // Open may try again with 0 samples; without this the first attempt's names would be
    // overwritten and their objects leaked.
    DeleteFramebuffers();
    error = "no complete " + std::to_string(size.x) + "x" + std::to_string(size.y) + " framebuffer";
    return false;
  }
  // Setting up the resolve framebuffer moved the binding; drawing has to start in drawFbo.
  glBindFramebuffer(GL_FRAMEBUFFER, drawFbo);
  return true;
}

void OffscreenContext::Impl::DeleteFramebuffers() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  GLuint framebuffers[] = {drawFbo, resolveFbo};
  for (GLuint f : framebuffers) {
    if (f) glDeleteFramebuffers(1, &f);
  }
  GLuint renderbuffers[] = {drawColor, drawDepth, resolveColor};
  for (GLuint r : renderbuffers) {
    if (r) glDeleteRenderbuffers(1, &r);
  }
  drawFbo = resolveFbo = drawColor = drawDepth = resolveColor = 0;
}

OffscreenContext::OffscreenContext() : impl_(std::make_unique<Impl>()) {}

OffscreenContext::~OffscreenContext() {
  Impl& d = *impl_;
  if (d.display == EGL_NO_DISPLAY) return;
  if (d.context != EGL_NO_CONTEXT) {
    // Names belong to a context: with another one current, these numbers could delete its objects
    // instead. Destroying our context frees them in that case.
    if (eglGetCurrentContext() == d.context) d.DeleteFramebuffers();
    // eglDestroyContext only marks a context that is still current for deletion, so it is released
    // first.
    eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(d.display, d.context);
  }
  // The display stays initialised until exit, as the window keeps SDL's video: terminating it
  // unloads Mesa's driver, whose own leaks at exit could then no longer be told from ours. A
  // second Open gets the same display back.
  eglReleaseThread();
}

bool OffscreenContext::Open(Vec2Int size, std::string& error) {
  Impl& d = *impl_;
  d.size = size;
  if (!d.CreateContext(error)) return false;
  GLint maxSize = 0, maxSamples = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
  glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  if (size.x < 1 || size.y < 1 || size.x > maxSize || size.y > maxSize) {
    error = "the driver cannot draw " + std::to_string(size.x) + "x" + std::to_string(size.y) +
            " pixels (at most " + std::to_string(maxSize) + " a side)";
    return false;
  }
  // Without multisampling rather than no picture.
  const GLint samples = std::min(kSamples, maxSamples);
  // A driver limit of 8 gives 4 samples, 2 gives 2, and 0 goes straight to the plain framebuffer.
  // When the retry succeeds, error still holds the first attempt's message, so it means something
  // only if Open returns false.
  if (samples > 0 && d.CreateFramebuffer(samples, error)) return true;
  return d.CreateFramebuffer(0, error);
}

Vec2Int OffscreenContext::Size() const { return impl_->size; }

void OffscreenContext::FinishFrame() {
  Impl& d = *impl_;
  if (!d.multisampled) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d.drawFbo);
    return;
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, d.drawFbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d.resolveFbo);
  // A multisample resolve needs equal rectangles and matching colour formats, which
  // CreateFramebuffer provides with two GL_RGBA8 buffers of one size.
  glBlitFramebuffer(0, 0, d.size.x, d.size.y, 0, 0, d.size.x, d.size.y, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, d.resolveFbo);
  // The next frame has to go into the multisampled buffer again, not into the resolved copy.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d.drawFbo);
}

}  // namespace qf
