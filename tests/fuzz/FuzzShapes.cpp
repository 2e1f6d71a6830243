// The shapes file (content/data/shapes.json, or one a player edited): whatever it holds, it is
// either taken whole, with names that tell the shapes apart, or refused whole with a reason.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "content/GameContent.h"
#include "tests/fuzz/FuzzCheck.h"

using namespace game;  // the game's classes, under test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzQuietLog();
  GameContent content;
  std::string error;
  const bool ok = content.LoadShapes(std::string(reinterpret_cast<const char*>(data), size), error);
  if (!ok) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(content.shapes.empty());
    return 0;
  }
  // A group lays out four different outlines.
  FUZZ_CHECK(content.shapes.size() >= 4);
  std::set<std::string> names;
  for (const auto& shape : content.shapes) {
    FUZZ_CHECK(shape != nullptr);
    FUZZ_CHECK(names.insert(shape->name).second);
    FUZZ_CHECK(content.FindShape(shape->name) == shape.get());
  }
  return 0;
}
