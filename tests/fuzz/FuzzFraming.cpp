// How the service tells from a client's bytes, cut anywhere, that a request has come whole (or
// far enough to be refused) and can go to a worker. Any bytes; small limits, so they are reached.
// A request called whole stays whole as more bytes follow, and a head that runs past the limit is
// never waited on.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/ConnectionGuard.h"
#include "tests/fuzz/FuzzCheck.h"

namespace lb = qf::leaderboard;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHead = 64, kBody = 32;
  const std::string_view input(reinterpret_cast<const char*>(data), std::min<size_t>(size, 2048));
  bool whole = false;
  for (size_t cut = 0; cut <= input.size(); ++cut) {
    const std::string_view got = input.substr(0, cut);
    const bool now = lb::ConnectionGuard::Examine(got, kHead, kBody) == lb::ConnectionGuard::Gathered::Whole;
    FUZZ_CHECK(now || !whole);
    whole = now;
    if (got.size() > 2 * kHead && got.find("\r\n\r\n") == std::string_view::npos) FUZZ_CHECK(whole);
  }
  return 0;
}
