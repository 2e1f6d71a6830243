#pragma once
// The OpenGL API the backend draws with: OpenGL 3.3 core through libepoxy on the desktop, WebGL2
// (OpenGL ES 3.0) through emscripten's own headers in the browser. Backend-internal.

#ifdef __EMSCRIPTEN__
#include <GLES3/gl3.h>
#else
#include <epoxy/gl.h>
#endif
