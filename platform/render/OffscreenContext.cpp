/*
 * Sets up an OpenGL context through EGL without a window and gives it a framebuffer object to draw
 * into. Open runs the stages in a fixed order: context first, then the size check against the
 * driver's limit, then the framebuffer, since the later two need a current context. Each stage
 * reports failure through the error string and leaves what it made in Impl, where the destructor
 * finds it. The context stays current on the calling thread after Open succeeds.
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

// Matches whole names in a space-separated list. A plain strstr would also accept a name that is
// only the start or the tail of a longer one, so both neighbours of a hit are checked and the
// search resumes after it. A null list counts as having no extensions.
bool HasExtension(const char* list, const char* name) {
  if (!list) return false;
  const size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  }
  return false;
}

// eglGetError reports the thread's latest EGL call and resets the code, so this has to run
// straight after the failing call, before any other EGL call.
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
  GLuint drawFbo = 0;
  GLuint drawColor = 0, drawDepth = 0;

  bool CreateContext(std::string& error);
  bool CreateFramebuffer(std::string& error);
  void DeleteFramebuffers();
};

bool OffscreenContext::Impl::CreateContext(std::string& error) {
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
    error = "EGL has no surfaceless platform (EGL_MESA_platform_surfaceless; install libegl-mesa0)";
    return false;
  }
  display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
    error = EglError("eglInitialize on the surfaceless platform");
    // Back to the empty value, so the destructor returns early and does no teardown on a display
    // that never initialised.
    display = EGL_NO_DISPLAY;
    return false;
  }
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  if (!HasExtension(extensions, "EGL_KHR_surfaceless_context")) {
    error = "EGL cannot make a context current without a surface (EGL_KHR_surfaceless_context)";
    return false;
  }
  // EGL creates contexts for the API bound on this thread, and that is OpenGL ES until changed, so
  // this must come before eglCreateContext.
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
  // The call can succeed with zero matches, hence the separate test of the count.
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

bool OffscreenContext::Impl::CreateFramebuffer(std::string& error) {
  // Single-sampled: the renderer multisamples into a framebuffer of its own when asked to.
  auto storage = [&](GLuint& buffer, GLenum format) {
    glGenRenderbuffers(1, &buffer);
    glBindRenderbuffer(GL_RENDERBUFFER, buffer);
    glRenderbufferStorage(GL_RENDERBUFFER, format, size.x, size.y);
  };
  glGenFramebuffers(1, &drawFbo);
  glBindFramebuffer(GL_FRAMEBUFFER, drawFbo);
  storage(drawColor, GL_RGBA8);
  storage(drawDepth, GL_DEPTH_COMPONENT24);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, drawColor);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, drawDepth);
  // Checked once both attachments are in place; a driver may still reject the combination.
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  if (!complete) {
    // Also zeroes the names, so the destructor's later call finds nothing to delete twice.
    DeleteFramebuffers();
    error = "no complete " + std::to_string(size.x) + "x" + std::to_string(size.y) + " framebuffer";
    return false;
  }
  return true;
}

void OffscreenContext::Impl::DeleteFramebuffers() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (drawFbo) glDeleteFramebuffers(1, &drawFbo);
  GLuint renderbuffers[] = {drawColor, drawDepth};
  for (GLuint r : renderbuffers) {
    if (r) glDeleteRenderbuffers(1, &r);
  }
  drawFbo = drawColor = drawDepth = 0;
}

OffscreenContext::OffscreenContext() : impl_(std::make_unique<Impl>()) {}

OffscreenContext::~OffscreenContext() {
  Impl& d = *impl_;
  if (d.display == EGL_NO_DISPLAY) return;
  if (d.context != EGL_NO_CONTEXT) {
    // GL deletes act on whichever context is current. With another one current, these names could
    // belong to its objects, so the explicit delete is skipped and the buffers go with their own
    // context.
    if (eglGetCurrentContext() == d.context) d.DeleteFramebuffers();
    // Released first, because EGL defers destroying a context for as long as it is current on a
    // thread.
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
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
  // Zero and negative sides are refused here too, before any renderbuffer storage is requested.
  // The context made above stays in Impl until destruction.
  if (size.x < 1 || size.y < 1 || size.x > maxSize || size.y > maxSize) {
    error = "the driver cannot draw " + std::to_string(size.x) + "x" + std::to_string(size.y) +
            " pixels (at most " + std::to_string(maxSize) + " a side)";
    return false;
  }
  return d.CreateFramebuffer(error);
}

Vec2Int OffscreenContext::Size() const { return impl_->size; }

unsigned OffscreenContext::Framebuffer() const { return impl_->drawFbo; }

// Rebinds both the read and draw targets, since drawing may have left another framebuffer bound.
void OffscreenContext::FinishFrame() { glBindFramebuffer(GL_FRAMEBUFFER, impl_->drawFbo); }

}  // namespace qf
