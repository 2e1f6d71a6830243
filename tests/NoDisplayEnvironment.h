#pragma once
// The environment for running the game binary as a machine without a display has it: this
// process's own, less the display variables (and any SDL driver choice).

#include <unistd.h>

#include <string>
#include <vector>

namespace qf::test {

inline std::vector<std::string> NoDisplayEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") || v.starts_with("SDL_VIDEODRIVER=")) continue;
    // Mesa's software rasteriser leaves its worker threads running at exit, and LeakSanitizer's
    // stop-the-world now and then crashes on them ("Tracer caught signal 11"), failing a run that
    // did nothing wrong. The runs without an OpenGL context keep the leak check.
    if (v.starts_with("ASAN_OPTIONS=")) v += ":detect_leaks=0";
    env.push_back(v);
  }
  return env;
}

}  // namespace qf::test
