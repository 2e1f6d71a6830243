#pragma once
// A linked OpenGL shader program built from vertex and fragment sources. Backend-internal: it
// includes the GL loader, so only the backend's sources include it.

#include "platform/render/Gl.h"

#include <string_view>

namespace qf {

class GlProgram {
 public:
  GlProgram() = default;
  ~GlProgram();
  GlProgram(const GlProgram&) = delete;
  GlProgram& operator=(const GlProgram&) = delete;

  // Compiles and links; false (and an error line naming `label`) on failure.
  bool Build(std::string_view label, const char* vertexSource, const char* fragmentSource);
  GLuint Id() const { return id_; }
  GLint Uniform(const char* name) const { return glGetUniformLocation(id_, name); }
  void Use() const { glUseProgram(id_); }

 private:
  GLuint id_ = 0;
};

}  // namespace qf
