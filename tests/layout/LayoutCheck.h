#pragma once
// Looks at a settled screen as a player sees it: every quad and text the user interface draws
// now, in drawing order (the UI system's own draw list), each text laid out with the renderer's
// font code, over the 3D scene drawn offscreen behind it. Each fault is one line of text.

#include <memory>
#include <string>
#include <vector>

#include "platform/core/Math.h"

namespace qf {
class Engine;
}

namespace layout_check {

class Inspector {
 public:
  Inspector();
  ~Inspector();
  // Opens the offscreen OpenGL context, the fonts and the scene renderer; false with `error`
  // when there is no OpenGL to be had.
  bool Open(const std::string& contentDir, std::string& error);

  // The faults of what the engine's user interface draws now, each "WHERE: ..." on one line.
  std::vector<std::string> Inspect(qf::Engine& engine, const std::string& where);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace layout_check
