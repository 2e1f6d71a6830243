// The clip recipes (content/data/clips.json): a recipe is refused with a reason or rendered within
// the budget it was given, however its numbers combine.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/ClipSynth.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {
// Small, so that one input renders in milliseconds.
constexpr size_t kBudgetBytes = size_t{64} << 10;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzQuietLog();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::vector<qf::ClipRecipe> recipes;
  int rate = 0;
  std::string parseError;
  if (!qf::ClipSynth::Parse(text, recipes, rate, parseError)) {
    FUZZ_CHECK(!parseError.empty());
    FUZZ_CHECK(recipes.empty());
  } else {
    FUZZ_CHECK(rate > 0);
  }

  std::string error;
  qf::ClipSet set = qf::ClipSynth::MakeAll(text, error, kBudgetBytes);
  size_t bytes = 0;
  for (const auto& [name, clip] : set.All()) {
    FUZZ_CHECK(clip != nullptr);
    FUZZ_CHECK(clip->name == name);
    bytes += clip->samples.size() * sizeof(clip->samples[0]);
  }
  FUZZ_CHECK(bytes <= kBudgetBytes);
  // Every recipe that parsed is either made or named as left out.
  if (parseError.empty() && set.All().size() < recipes.size()) FUZZ_CHECK(!error.empty());
  return 0;
}
