// Who a request comes from and may read the answer, as the running service (see LiveService.h)
// tells it from the request's Origin and X-Forwarded-For headers. Cross-origin headers go only to
// a listed origin, sent once; a preflight from one is allowed and from anyone else refused; the
// client logged and counted is the proxy's last X-Forwarded-For entry when the trusted proxy
// (127.0.0.1) sends the request, and the sender itself otherwise.
//
// An input is lines: "O" then an Origin header's value, "X" an X-Forwarded-For value, "A" an
// Access-Control-Request-Method value, "M" the method (GET when none), "S" to send from
// 127.0.0.2, which is no proxy. The request goes to /users.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "server/LeaderboardService.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/LiveService.h"

namespace lb = qf::leaderboard;

namespace {

std::string_view Trimmed(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// A header's value as the service is given it: the library trims it and decodes what is
// percent-encoded in it.
std::string AsRead(std::string_view value) { return httplib::detail::decode_url(std::string(Trimmed(value)), false); }

bool Listed(std::string_view origin) {
  for (const std::string& o : live_service::AllowedOrigins()) {
    if (o == origin) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string method = "GET", head;
  std::vector<std::string> origins, forwarded;
  bool preflight = false, proxy = true;
  while (!input.empty()) {
    const size_t nl = input.find('\n');
    std::string_view line = input.substr(0, nl);
    input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const std::string value(line.substr(1));
    // A header with nothing in it is no header to the library: not sent.
    if (line[0] != 'M' && line[0] != 'S' && Trimmed(value).empty()) continue;
    switch (line[0]) {
      case 'O':
        origins.push_back(AsRead(value));
        head += "Origin: " + value + "\r\n";
        break;
      case 'X':
        forwarded.push_back(AsRead(value));
        head += "X-Forwarded-For: " + value + "\r\n";
        break;
      case 'A':
        preflight = true;
        head += "Access-Control-Request-Method: " + value + "\r\n";
        break;
      case 'M': method = value; break;
      case 'S': proxy = false; break;
      default: break;
    }
  }
  // The method goes in the request line as it is; one that would break the line is not one.
  if (method.empty() || method.find_first_of(" \r\n") != std::string::npos) method = "GET";
  live_service::Live& live = live_service::Live::Get();
  live.From(proxy ? "127.0.0.1" : "127.0.0.2");
  // Its own mark in the address, to find its log line by.
  static unsigned long long sent = 0;
  const std::string target = "/users?request=" + std::to_string(++sent);
  const std::string request =
      method + " " + target + " HTTP/1.1\r\nHost: board.test\r\n" + head + "Content-Length: 0\r\n\r\n";
  const live_service::Answer a = live.Exchange(request, method == "HEAD");
  // A head over the service's bound is refused before anyone reads it; the library answers
  // bytes that are no header with a plain 400.
  if (a.status == 0 || a.status == 400 || request.size() > lb::kMaxHeadBytes) {
    live.Close();
    return 0;
  }

  const std::string allowed = a.Header("access-control-allow-origin");
  const bool oneListed = origins.size() == 1 && Listed(origins[0]);
  if (a.Count("access-control-allow-origin") > 0) {
    FUZZ_CHECK(a.Count("access-control-allow-origin") == 1);
    FUZZ_CHECK(oneListed && allowed == origins[0]);
  } else {
    FUZZ_CHECK(!oneListed);
  }
  if (method == "OPTIONS" && preflight && !origins.empty()) FUZZ_CHECK(a.status == (oneListed ? 204 : 403));

  // The client as the log line names it (its first word).
  const std::string line = live.LineWith(" " + target + " ");
  FUZZ_CHECK(!line.empty());
  const std::string client = line.substr(0, line.find(' '));
  std::string expected = proxy ? "127.0.0.1" : "127.0.0.2";
  if (proxy && !forwarded.empty()) {
    const std::string& last = forwarded.back();
    const size_t comma = last.rfind(',');
    const std::string named =
        lb::CanonicalAddress(Trimmed(std::string_view(last).substr(comma == std::string::npos ? 0 : comma + 1)));
    if (!named.empty()) expected = named;
  }
  FUZZ_CHECK(client == lb::LeaderboardService::Printable(expected));
  return 0;
}
