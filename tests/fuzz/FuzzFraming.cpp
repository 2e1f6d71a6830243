// How the service tells from a client's bytes, cut anywhere, that a request has come whole (or
// far enough to be refused) and can go to a worker. Any bytes; small limits, so they are reached.
// A request called whole (or refused) stays so as more bytes follow, and nothing is waited on
// past the head's limit and its body's room.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "server/ConnectionGuard.h"
#include "tests/fuzz/FuzzCheck.h"

namespace lb = qf::leaderboard;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHead = 64, kBody = 32;
  const auto limit = [](std::string_view target) {
    return target.find("big") != std::string_view::npos ? 4 * kBody : kBody;
  };
  const std::string_view input(reinterpret_cast<const char*>(data), std::min<size_t>(size, 2048));
  using G = lb::ConnectionGuard::Gathered;
  std::optional<G> settled;
  for (size_t cut = 0; cut <= input.size(); ++cut) {
    const std::string_view got = input.substr(0, cut);
    const lb::ConnectionGuard::Framing f = lb::ConnectionGuard::Examine(got, kHead, limit);
    const bool waits = f.state == G::More || f.state == G::ExpectsContinue;
    FUZZ_CHECK(!settled || f.state == *settled);
    if (!waits) settled = f.state;
    if (waits && f.head == 0) FUZZ_CHECK(got.size() <= kHead + 2);
    if (waits && f.head > 0) FUZZ_CHECK(f.head <= kHead + 2 && got.size() <= f.head + f.body);
  }
  return 0;
}
