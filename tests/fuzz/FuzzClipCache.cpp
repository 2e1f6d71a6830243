// A clip cache file (the player's cache folder): whatever its bytes, a read is a hit with exactly
// the recipe's samples and a checksum that agrees, or a miss with a reason and no samples.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/audio/ClipCache.h"
#include "platform/audio/ClipSynth.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {
// A short clip, so that a whole file is a few hundred bytes (the seed is one written by the game).
constexpr const char* kRecipe =
    R"({"sampleRate": 8000, "clips": [{"name": "tick", "bpm": 600, "voices": [{"wave": "square", "notes": "C6"}]}]})";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzQuietLog();
  static std::vector<qf::ClipRecipe> recipes;
  static int rate = 0;
  if (recipes.empty()) {
    std::string error;
    FUZZ_CHECK(qf::ClipSynth::Parse(kRecipe, recipes, rate, error));
  }
  const qf::ClipCache cache(FuzzScratchFolder("clipcache").string());
  std::filesystem::create_directories(cache.Folder());
  const std::string path = cache.PathFor(recipes[0], rate);
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);

  std::vector<int16_t> samples;
  std::string problem;
  const qf::ClipCache::Found found = cache.Read(recipes[0], rate, samples, problem);
  FUZZ_CHECK(found != qf::ClipCache::Found::Missing);
  if (found == qf::ClipCache::Found::Hit) {
    FUZZ_CHECK(samples.size() == qf::ClipSynth::Frames(recipes[0], rate));
  } else {
    FUZZ_CHECK(!problem.empty());
    FUZZ_CHECK(samples.empty());
  }
  return 0;
}
