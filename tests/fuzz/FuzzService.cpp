// The leaderboard service's reading of a request: the first line of an input is the request's
// query string and a record address, the rest its body. A body is a User or a 400 with a reason; a
// User that passes is one the service can store, list and read back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <httplib.h>

#include "server/LeaderboardService.h"
#include "server/UserRecord.h"
#include "tests/fuzz/FuzzCheck.h"

namespace lb = qf::leaderboard;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  const std::string_view head = input.substr(0, nl);
  const std::string_view body = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

  // The query as the library splits it for the page handler.
  httplib::Params params;
  httplib::detail::parse_query_text(std::string(head), params);

  // Only a record key's form is looked up.
  if (lb::IsUserId(head)) FUZZ_CHECK(head.size() == 32);

  // A request line goes to the log escaped: nothing in it can end or forge a line.
  for (char c : lb::LeaderboardService::Printable(input)) {
    FUZZ_CHECK(c >= 0x20 && c < 0x7F);
  }

  std::string error;
  std::optional<lb::UserInput> in = lb::ParseUserBody(body, error);
  if (!in) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  std::optional<size_t> length = lb::Utf8Length(in->name);
  FUZZ_CHECK(length.has_value() && *length <= lb::kMaxNameCharacters);
  FUZZ_CHECK(in->score >= 0);

  // What the service answers with it, read back as a body, is the same record.
  lb::UserRecord record;
  record.name = in->name;
  record.score = in->score;
  record.publicId = "0123456789abcdef";
  record.order = 1;
  std::string again;
  std::optional<lb::UserInput> back = lb::ParseUserBody(lb::ToJson(record).dump(), again);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(back->name == in->name && back->score == in->score);
  return 0;
}
