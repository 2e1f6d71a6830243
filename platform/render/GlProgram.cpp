/*
 * Turns two shader sources into one linked program: Build passes each through Compile, links the
 * pair and keeps the result in id_. A failure at either stage is logged under the label with the
 * driver's message, and the objects made so far are deleted. Building, use and destruction all
 * need a current GL context.
 */
#include "platform/render/GlProgram.h"

#include <string>

#include "platform/core/Log.h"

namespace qf {
namespace {

#ifdef __EMSCRIPTEN__
// The shaders are written for OpenGL 3.3 core; WebGL2 takes the same GLSL under the ES 3.0
// header, which also wants a default float precision.
std::string ForWebGl(const char* source) {
  std::string text = source;
  constexpr std::string_view kDesktop = "#version 330 core";
  // Only a header at the very first character is swapped; other text passes through unchanged.
  if (text.compare(0, kDesktop.size(), kDesktop) == 0) {
    text.replace(0, kDesktop.size(), "#version 300 es\nprecision highp float;\nprecision highp int;");
  }
  return text;
}
#endif

GLuint Compile(std::string_view label, GLenum type, const char* source) {
  GLuint s = glCreateShader(type);
#ifdef __EMSCRIPTEN__
  // Must outlive the glShaderSource call, because source points into it.
  const std::string web = ForWebGl(source);
  source = web.c_str();
#endif
  glShaderSource(s, 1, &source, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    Log::Error(std::string(label) + (type == GL_VERTEX_SHADER ? " vertex" : " fragment") +
               " shader: " + log);
    glDeleteShader(s);
    return 0;
  }
  return s;
}

}  // namespace

GlProgram::~GlProgram() {
  if (id_) glDeleteProgram(id_);
}

bool GlProgram::Build(std::string_view label, const char* vertexSource, const char* fragmentSource) {
  GLuint vs = Compile(label, GL_VERTEX_SHADER, vertexSource);
  GLuint fs = Compile(label, GL_FRAGMENT_SHADER, fragmentSource);
  if (!vs || !fs) {
    // One stage may have compiled although the other failed.
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return false;
  }
  id_ = glCreateProgram();
  glAttachShader(id_, vs);
  glAttachShader(id_, fs);
  glLinkProgram(id_);
  // GL keeps an attached shader until its program is deleted, so the linked program loses nothing
  // here.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(id_, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetProgramInfoLog(id_, sizeof log, nullptr, log);
    Log::Error(std::string(label) + " program: " + log);
    glDeleteProgram(id_);
    // Keeps the destructor from deleting the program again.
    id_ = 0;
    return false;
  }
  return true;
}

}  // namespace qf
