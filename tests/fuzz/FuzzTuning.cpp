// The tuning files (content/data: levels, colors, course, selector, layout). An input whose first
// byte is 0 to 4 is that one file (levels, colors, course, selector, layout) and the rest its text,
// the others missing; any other input is written as every one of them, so each shipped file seeds
// all five readers. Whatever a file holds, the game gets numbers it can fly with: a field that
// cannot be used keeps its built-in value.

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "content/Tuning.h"
#include "tests/fuzz/FuzzCheck.h"

using namespace game;  // the game's classes, under test

namespace {

namespace fs = std::filesystem;

const fs::path& Folder() {
  static const bool made = (fs::create_directories(FuzzScratchFolder("tuning") / "data"), true);
  (void)made;
  return FuzzScratchFolder("tuning");
}

bool Finite(qf::Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool Finite(qf::Color c) {
  return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzQuietLog();
  const fs::path& dir = Folder();
  const char* const names[] = {"levels.json", "colors.json", "course.json", "selector.json", "layout.json"};
  // One file at a time is a fifth of the work, and what deep or long input costs falls on one reader.
  const int only = size > 0 && data[0] < 5 ? data[0] : -1;
  if (only >= 0) {
    ++data;
    --size;
  }
  for (int i = 0; i < 5; ++i) {
    const fs::path path = dir / "data" / names[i];
    if (only >= 0 && i != only) {
      std::error_code ec;
      fs::remove(path, ec);
      continue;
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const Tuning t = Tuning::Read(dir.string());

  const CourseNumbers& c = t.course;
  FUZZ_CHECK(std::isfinite(c.distanceBetweenGroups) && c.distanceBetweenGroups > 0);
  FUZZ_CHECK(std::isfinite(c.reviveSeconds) && c.reviveSeconds > 0);
  for (float f : {c.groupLabelDistance, c.groupLabelFontSize, c.secondsAfterRelodeGame, c.musicVolume,
                  c.screenSlideSeconds, c.cameraFieldOfView, c.cameraFarClip, c.starsStartSpeed, c.starsEmissionRate,
                  c.starsStartLifetime, c.starsStartSize}) {
    FUZZ_CHECK(std::isfinite(f));
  }
  for (qf::Vec3 v : {c.groupLabelPosition, c.wallTrigger, c.avatarCollider, c.avatarSpin, c.cameraPosition,
                     c.starsPosition, c.starsBoxSize}) {
    FUZZ_CHECK(Finite(v));
  }
  FUZZ_CHECK(c.autoplayDelayFrames >= 0);

  const LevelTable& levels = t.levels;
  FUZZ_CHECK(std::isfinite(levels.firstSpeed) && std::isfinite(levels.speedPerLevel));
  FUZZ_CHECK(Finite(levels.firstColor));
  for (const qf::Color& col : levels.colors) FUZZ_CHECK(Finite(col));
  for (qf::Color col : {t.colors.wall, t.colors.player, t.colors.button, t.colors.label, t.colors.backgroundTop,
                        t.colors.backgroundBottom}) {
    FUZZ_CHECK(Finite(col));
  }
  FUZZ_CHECK(std::isfinite(t.selector.radius) && Finite(t.selector.position));
  return 0;
}
