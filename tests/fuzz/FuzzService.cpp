// The leaderboard service's reading of a request, and then the service itself: each request of an
// input goes over a socket to the running service (see LiveService.h) and through its real
// routing and handlers. What it answers keeps the service's promises: every failure is a 4xx or
// 5xx with {"error": ...} and none is an internal error, a page never shows a record's key, a file
// served is one of the web root's, and no log line shows a key it was sent in an address.
//
// An input is a list of requests separated by a line "%%": a request line METHOD TARGET, header
// lines, an empty line and the body. The body's framing is added (a Content-Length, or chunks when
// a header says Transfer-Encoding: chunked). "{key}" stands for the key of the last record made,
// "{public}" for its public identifier.
// The first request's line is also read alone as a query string and a record address, and its
// body as a User.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <set>
#include <string>
#include <string_view>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "server/LeaderboardService.h"
#include "server/UserRecord.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/LiveService.h"

namespace lb = qf::leaderboard;

namespace {

constexpr size_t kMostRequests = 8;

// The readers alone, on the first request's line and body.
void CheckReaders(std::string_view head, std::string_view body) {
  // The query as the library splits it for the page handler.
  httplib::Params params;
  httplib::detail::parse_query_text(std::string(head), params);

  // Only a record key's form is looked up.
  if (lb::IsUserId(head)) FUZZ_CHECK(head.size() == 32);

  // A request line goes to the log escaped: nothing in it can end or forge a line.
  for (char c : lb::LeaderboardService::Printable(head)) FUZZ_CHECK(c >= 0x20 && c < 0x7F);

  std::string error;
  std::optional<lb::UserInput> in = lb::ParseUserBody(body, error);
  if (!in) {
    FUZZ_CHECK(!error.empty());
    return;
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
}

std::string Replace(std::string_view text, std::string_view what, const std::string& with) {
  std::string out;
  for (size_t at = 0;;) {
    size_t next = text.find(what, at);
    out.append(text.substr(at, next - at));
    if (next == std::string_view::npos) return out;
    out += with;
    at = next + what.size();
  }
}

struct Request {
  std::string method, target, bytes;
};

// The request's bytes as a client frames them.
Request Frame(std::string_view part, const std::string& key, const std::string& publicId) {
  auto fill = [&](std::string_view text) { return Replace(Replace(text, "{key}", key), "{public}", publicId); };
  Request r;
  size_t nl = part.find('\n');
  std::string_view line = part.substr(0, nl);
  part = nl == std::string_view::npos ? std::string_view() : part.substr(nl + 1);
  const size_t space = line.find(' ');
  r.method = std::string(line.substr(0, space));
  r.target = fill(space == std::string_view::npos ? "/" : line.substr(space + 1));
  std::string head = r.method + " " + r.target + " HTTP/1.1\r\n";
  bool host = false, chunked = false;
  while (!part.empty()) {
    nl = part.find('\n');
    std::string_view h = part.substr(0, nl);
    part = nl == std::string_view::npos ? std::string_view() : part.substr(nl + 1);
    if (!h.empty() && h.back() == '\r') h.remove_suffix(1);
    if (h.empty()) break;
    std::string lower(h.substr(0, h.find(':')));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The framing is ours to add: a length that is not the body's would leave the service waiting.
    if (lower == "content-length") continue;
    if (lower == "transfer-encoding") {
      chunked = true;
      continue;
    }
    host = host || lower == "host";
    head += fill(h) + "\r\n";
  }
  if (!host) head += "Host: board.test\r\n";
  const std::string body = fill(part);
  if (chunked) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx", body.size());
    head += "Transfer-Encoding: chunked\r\n\r\n";
    if (!body.empty()) head += std::string(size) + "\r\n" + body + "\r\n";
    head += "0\r\n\r\n";
  } else {
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  r.bytes = std::move(head);
  return r;
}

// The record keys the service has answered, newest last.
std::deque<std::string>& Keys() {
  static std::deque<std::string> keys;
  return keys;
}
// The public identifier of the last record made.
std::string& LastPublic() {
  static std::string id;
  return id;
}
// Those no input has sent anywhere but in an address: the log and the pages must not show them.
std::set<std::string>& Secret() {
  static std::set<std::string> keys;
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  {
    const size_t nl = input.find('\n');
    const std::string_view first = input.substr(0, input.find("\n%%\n"));
    const size_t blank = first.find("\n\n");
    CheckReaders(first.substr(0, nl), blank == std::string_view::npos ? std::string_view() : first.substr(blank + 2));
  }

  live_service::Live& live = live_service::Live::Get();
  static const bool loud = std::getenv("QUADFIT_FUZZ_LOG") != nullptr;
  // A key the input names only where an address takes it: the log and the pages must not show it.
  size_t named = 0, inAddresses = 0;
  for (size_t at = 0; (at = input.find("{key}", at)) != std::string_view::npos; at += 5) ++named;
  for (size_t at = 0; (at = input.find(" /users/{key}", at)) != std::string_view::npos; at += 13) ++inAddresses;
  const bool leaks = named != inAddresses;
  // A key the fuzzer has learnt and writes out itself is the client's to put anywhere.
  std::erase_if(Secret(), [input](const std::string& k) { return input.find(k) != std::string_view::npos; });
  size_t answered = 0;
  for (size_t n = 0; n < kMostRequests && !input.empty(); ++n) {
    const size_t end = input.find("\n%%\n");
    const std::string_view part = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 4);
    const std::string key = Keys().empty() ? "" : Keys().back();
    if (leaks) Secret().erase(key);
    const Request r = Frame(part, key, LastPublic());
    const live_service::Answer a = live.Exchange(r.bytes, r.method == "HEAD");
    // What an input does, to see with QUADFIT_FUZZ_LOG set.
    if (loud) std::fprintf(stderr, "%s %s: %d %.120s\n", r.method.c_str(), r.target.c_str(), a.status, a.body.c_str());
    if (a.status == 0) {
      live.Close();
      continue;
    }
    ++answered;
    FUZZ_CHECK(a.status >= 200 && a.status <= 599);
    // The handlers catch nothing by accident: no request makes one fail.
    FUZZ_CHECK(a.status != 500);
    const nlohmann::json j = nlohmann::json::parse(a.body, nullptr, false);
    if (a.status >= 400 && r.method != "HEAD") {
      FUZZ_CHECK(j.is_object() && j.contains("error") && j["error"].is_string());
    }
    if ((a.status == 200 || a.status == 201) && (r.method == "POST" || r.method == "PUT") && j.is_object() &&
        j.contains("_id") && j["_id"].is_string() && lb::IsUserId(j["_id"].get<std::string>())) {
      if (j.contains("publicId") && j["publicId"].is_string()) LastPublic() = j["publicId"].get<std::string>();
      Keys().push_back(j["_id"].get<std::string>());
      Secret().insert(Keys().back());
      if (Keys().size() > 16) {
        Secret().erase(Keys().front());
        Keys().pop_front();
      }
    }
    // Told apart by what they are, not by the address (which the library decodes and cuts at '#').
    const std::string type = a.Header("content-type");
    if (j.is_object() && j.contains("data")) {
      for (const std::string& k : Secret()) FUZZ_CHECK(a.body.find(k) == std::string::npos);
    }
    // A file is served from the web root only (no path, link or folder leads out of it).
    const bool board = type == "application/json" || type.rfind("text/plain; version=", 0) == 0;
    if (a.status == 200 && !board && r.method == "GET") {
      bool known = false;
      for (const auto& [name, text] : live.Files()) known = known || a.body == text;
      FUZZ_CHECK(known);
    }
  }
  for (const std::string& line : live.TakeLines(answered)) {
    if (loud) std::fprintf(stderr, "log: %s\n", line.c_str());
    for (const std::string& k : Secret()) FUZZ_CHECK(line.find(k) == std::string::npos);
  }
  return 0;
}
