// The game's command line: the arguments (the input, separated by NUL bytes, as the kernel hands
// them over) are taken whole or refused with the reason; what is taken is a run the game can make:
// a frame rate, time limits and a screen size in their ranges.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app/Options.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  while (!input.empty() && args.size() < 64) {
    const size_t end = input.find('\0');
    args.emplace_back(input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  const qf::OptionsParse parse = qf::ParseOptions(args, "http://env.test:8080");
  if (!parse.error.empty()) return 0;
  const qf::Options& o = parse.options;
  FUZZ_CHECK(std::isfinite(o.frameRate) && o.frameRate > 0 && o.frameRate <= 10000);
  FUZZ_CHECK(!o.maxSeconds || (std::isfinite(*o.maxSeconds) && *o.maxSeconds >= 0));
  FUZZ_CHECK(std::isfinite(o.MaxSecondsInForce()) && o.MaxSecondsInForce() >= 0);
  FUZZ_CHECK(std::isfinite(o.screenshotAfter) && o.screenshotAfter >= 0);
  FUZZ_CHECK(o.size.x >= 16 && o.size.y >= 16 && o.size.x <= 16384 && o.size.y <= 16384);
  FUZZ_CHECK(o.leaderboardUrlGiven || o.leaderboardUrl == "http://env.test:8080");
  // A size the command line took reads back the same.
  qf::Vec2Int again;
  FUZZ_CHECK(qf::ParseSize(std::to_string(o.size.x) + "x" + std::to_string(o.size.y), again) && again.x == o.size.x &&
             again.y == o.size.y);
  return 0;
}
