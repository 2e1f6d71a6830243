// The service's limits on what one client may send: bodies however they are framed, JSON depth,
// names and scores, and the per-address rate limits (also behind a trusted proxy).

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "server/RateLimiter.h"
#include "tests/server/ServerFixture.h"

namespace qf::leaderboard::test {
namespace {

std::string Chunked(const std::string& body, size_t chunk) {
  std::string out;
  char size[16];
  for (size_t at = 0; at < body.size(); at += chunk) {
    std::string piece = body.substr(at, chunk);
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out += size + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// A User body padded (with spaces the parser skips) to `size` bytes.
std::string PaddedBody(size_t size) {
  std::string body = R"({"name":"padded","score":3})";
  return body + std::string(size - body.size(), ' ');
}

std::string Status(const std::string& reply) { return reply.substr(0, 12); }

TEST_P(BoardServiceTest, BodiesAreHeldToTheLimitHoweverTheyAreFramed) {
  const std::string post = "POST /users HTTP/1.1\r\nHost: t\r\n";
  struct Case {
    const char* what;
    std::string request;
    const char* status;
  };
  const Case cases[] = {
      {"a length of exactly 4096", post + "Content-Length: 4096\r\n\r\n" + PaddedBody(4096), "HTTP/1.1 201"},
      {"a length of 4097", post + "Content-Length: 4097\r\n\r\n" + PaddedBody(4097), "HTTP/1.1 413"},
      {"chunked, 4096 in all", post + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(PaddedBody(4096), 1000),
       "HTTP/1.1 201"},
      {"chunked, 4097 in small chunks", post + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(PaddedBody(4097), 100),
       "HTTP/1.1 413"},
      {"chunked, one huge chunk announced", post + "Transfer-Encoding: chunked\r\n\r\nfffffff\r\n" + PaddedBody(4500),
       "HTTP/1.1 413"},
      {"chunked and small", post + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(PaddedBody(40), 7), "HTTP/1.1 201"},
      // Without a length or chunks a request has no body; what follows the head is never read.
      {"no length, over the limit", post + "\r\n" + PaddedBody(5000), "HTTP/1.1 411"},
      {"no length, small", post + "Connection: close\r\n\r\n" + PaddedBody(100), "HTTP/1.1 411"},
      {"chunked with a length too", post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
      {"a coding other than chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 400"},
      {"a body on a GET",
       "GET /users HTTP/1.1\r\nHost: t\r\nContent-Length: 35\r\n\r\nGET /users?pageNumber=2 HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400"},
      {"a form body", post + "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: 4\r\n\r\n--x\n",
       "HTTP/1.1 415"},
  };
  int accepted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string reply = RawExchange(port, c.request);
    EXPECT_EQ(Status(reply), c.status) << reply.substr(0, 300);
    EXPECT_NE(reply.find(c.status == std::string("HTTP/1.1 201") ? "\"publicId\":" : "{\"error\":"), std::string::npos)
        << reply.substr(0, 300);
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << "one answer only";
    if (c.status == std::string("HTTP/1.1 201")) ++accepted;
  }
  EXPECT_EQ(Board().size(), static_cast<size_t>(accepted));
  EXPECT_EQ(Post(UserBody("after", 1)).status, 201);  // still serving
}

TEST_P(BoardServiceTest, UserBodiesFollowTheNameScoreAndDepthRules) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string grin = "\xF0\x9F\x98\x80";
  auto named = [](const std::string& name) { return R"({"name":")" + name + R"(","score":1})"; };
  auto scored = [](const std::string& score) { return R"({"name":"s","score":)" + score + "}"; };
  auto nested = [](int depth) {
    // The object itself is the first level.
    return R"({"name":"n","score":1,"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  struct Case {
    std::string body;
    int status;
    const char* error;  // a part of the error message, which names the rule
  };
  const Case cases[] = {
      {named(std::string(32, 'x')), 201, ""},
      {named(repeat(grin, 32)), 201, ""},
      {named(repeat("\xE4\xB8\xAD", 32)), 201, ""},
      {named(std::string(33, 'x')), 400, "at most 32 characters"},
      {named(repeat(grin, 33)), 400, "at most 32 characters"},
      {named(""), 201, ""},              // a player who has not chosen a name
      {named("bell\x07"), 400, "JSON"},  // unescaped, it is not JSON
      {named("a\\nb"), 400, "control characters"},
      {named("a\\u0000b"), 400, "control characters"},
      {named("del\x7F"), 400, "control characters"},
      {named("c1\xC2\x85"), 400, "control characters"},
      {named("evil\xE2\x80\xAEgnp.exe"), 400, "bidirectional"},
      {named("\\u202dleft"), 400, "bidirectional"},
      {named("iso\xE2\x81\xA6late"), 400, "bidirectional"},
      {named("\xC3\x28"), 400, "UTF-8"},
      {named("\xE2\x80"), 400, "UTF-8"},
      {named("\xC0\xAF"), 400, "UTF-8"},
      {named("[[[[[[[[[[{{{{{"), 201, ""},  // brackets in a string are not nesting
      // Names that show nothing, or hide something.
      {named("\xE3\x85\xA4"), 400, "invisible"},         // U+3164, a Hangul filler
      {named("a\u200bdmin"), 400, "invisible"},          // zero-width space
      {named("line\u2028break"), 400, "invisible"},      // line separator
      {named("tag\xF3\xA0\x81\x81"), 400, "invisible"},  // U+E0041, a tag
      {named("ann\uFFF9x"), 400, "invisible"},           // interlinear annotation
      {named("non\xEF\xBF\xBF"), 400, "invisible"},      // U+FFFF, a noncharacter
      {named("   "), 400, "visible character"},
      {named("\u3000\u00a0\u200d\u0301"), 400, "visible character"},
      {named("caf\u0065\u0301 \u2764\ufe0f"), 201, ""},  // a combining accent and an emoji's selector
      {R"({"name":"a","score":1,"score":9000})", 400, "\"score\" twice"},
      {R"({"name":"a","score":1,"x":{"y":1,"y":2}})", 400, "\"y\" twice"},
      {"\xEF\xBB\xBF" + named("bom"), 400, "byte order mark"},
      {scored("0"), 201, ""},
      {scored("2147483647"), 201, ""},
      {scored("-1"), 400, "negative"},
      {scored("2147483648"), 400, "too large"},
      {scored("18446744073709551616"), 400, "integer"},
      {scored("1.5"), 400, "integer"},
      {scored("\"7\""), 400, "integer"},
      {nested(8), 201, ""},
      {nested(9), 400, "deeper than 8"},
      {std::string(2000, '[') + std::string(2000, ']'), 400, "deeper than 8"},
  };
  size_t accepted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    Answer a = Post(c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    if (c.status == 201) {
      ++accepted;
      continue;
    }
    ASSERT_TRUE(a.json.is_object()) << a.body;
    EXPECT_NE(a.json.value("error", "").find(c.error), std::string::npos) << a.body;
  }
  // Updates hold to the same rules.
  std::string key = Create("keeper", 5);
  EXPECT_EQ(Put("/users/" + key, named("evil\xE2\x80\xAE")).status, 400);
  EXPECT_EQ(Put("/users/" + key, scored("-1")).status, 400);
  EXPECT_EQ(Board().size(), accepted + 1);
}

class RateLimitTest : public BoardServiceTest {
 protected:
  void Restart(const std::string& trustedProxy) {
    StopService();
    serviceConfig.createLimit = {3, 3};  // three at once, then one every 20 s
    serviceConfig.trustedProxy = trustedProxy;
    StartService();
  }
  httplib::Result CreateFrom(const std::string& forwardedFor) {
    httplib::Headers headers;
    if (!forwardedFor.empty()) headers.emplace("X-Forwarded-For", forwardedFor);
    return client->Post("/users", headers, UserBody("r", 1), "application/json");
  }
};

TEST_P(RateLimitTest, CreatesPastTheBurstAreRefusedPerClientAddress) {
  Restart("127.0.0.1");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(CreateFrom("198.51.100.7")->status, 201);
  auto refused = CreateFrom("198.51.100.7");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  int retry = std::atoi(refused->get_header_value("Retry-After").c_str());
  EXPECT_GE(retry, 1);
  EXPECT_LE(retry, 20);
  EXPECT_EQ(refused->get_header_value("Retry-After"), std::to_string(retry));  // whole seconds
  EXPECT_NE(refused->body.find("\"error\":"), std::string::npos);
  // Only the last entry is the proxy's word: an earlier one is the client's and changes nothing.
  EXPECT_EQ(CreateFrom("203.0.113.9, 198.51.100.7")->status, 429);
  // ... also when it ends in a NUL (the library decodes "%00" in a header into one).
  EXPECT_EQ(CreateFrom("203.0.113.9%00, 198.51.100.7")->status, 429);
  // Another client behind the same proxy is not held back, nor are the proxy's own requests.
  EXPECT_EQ(CreateFrom("198.51.100.7, 203.0.113.9")->status, 201);
  EXPECT_EQ(CreateFrom("")->status, 201);
  // Reads and updates have buckets of their own (off here).
  EXPECT_EQ(Get("/users").status, 200);
  EXPECT_EQ(Board().size(), 5u);

  Answer metrics = Get("/metrics");
  EXPECT_NE(metrics.body.find("\nquadfit_rate_limited_total 3\n"), std::string::npos) << metrics.body;
  StopService();
  EXPECT_EQ(std::count_if(logLines.begin(), logLines.end(),
                          [](const std::string& l) { return l.rfind("198.51.100.7 POST /users 429 ", 0) == 0; }),
            3)
      << ::testing::PrintToString(logLines);
}

TEST_P(RateLimitTest, ForwardedForFromAnUntrustedPeerIsIgnored) {
  Restart("192.0.2.1");  // a proxy, but not the peer these requests come from
  for (int i = 0; i < 3; ++i) EXPECT_EQ(CreateFrom("198.51.100." + std::to_string(i))->status, 201);
  EXPECT_EQ(CreateFrom("198.51.100.99")->status, 429);
  EXPECT_EQ(CreateFrom("")->status, 429);
  StopService();
  EXPECT_TRUE(std::none_of(logLines.begin(), logLines.end(),
                           [](const std::string& l) { return l.rfind("198.51.100.", 0) == 0; }));
}

TEST(RateLimiterTest, BucketsRefillAndStayBounded) {
  using namespace std::chrono_literals;
  const auto t0 = RateLimiter::Clock::time_point{} + 1h;
  RateLimiter limiter({6, 2}, {0, 0}, {60, 1}, 64);
  // Two at once, then one every 10 s.
  EXPECT_EQ(limiter.Take(RateLimiter::Kind::Create, "10.0.0.1", t0), 0);
  EXPECT_EQ(limiter.Take(RateLimiter::Kind::Create, "10.0.0.1", t0), 0);
  EXPECT_EQ(limiter.Take(RateLimiter::Kind::Create, "10.0.0.1", t0), 10);
  EXPECT_EQ(limiter.Take(RateLimiter::Kind::Create, "10.0.0.1", t0 + 7500ms), 3);  // rounded up
  EXPECT_EQ(limiter.Take(RateLimiter::Kind::Create, "10.0.0.1", t0 + 10s), 0);
  // Each kind is its own bucket; a zero rate is no limit.
  EXPECT_EQ(limiter.Take(RateLimiter::Kind::Read, "10.0.0.1", t0 + 10s), 0);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(limiter.Take(RateLimiter::Kind::Update, "10.0.0.1", t0), 0);
  // One IPv6 subscriber is one /64; an IPv4 client over IPv6 is the same client.
  EXPECT_EQ(limiter.Take(RateLimiter::Kind::Read, "2001:db8:1:2::1", t0), 0);
  EXPECT_GT(limiter.Take(RateLimiter::Kind::Read, "2001:db8:1:2:ffff::9", t0), 0);
  EXPECT_EQ(limiter.Take(RateLimiter::Kind::Read, "2001:db8:1:3::1", t0), 0);
  EXPECT_GT(limiter.Take(RateLimiter::Kind::Read, "::ffff:10.0.0.1", t0 + 10s), 0);

  // A flood of addresses never holds more than the cap, and a quiet address is forgotten first
  // only once it has refilled, which loses nothing.
  for (int i = 0; i < 5000; ++i) {
    limiter.Take(RateLimiter::Kind::Create, "172.16." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                 t0 + 20s);
  }
  EXPECT_LE(limiter.Tracked(), 64u);
}

TEST(RateLimiterTest, WorkersAtOnceTakeNoMoreThanTheBurst) {
  const auto t0 = RateLimiter::Clock::time_point{} + std::chrono::hours(1);
  RateLimiter limiter({60, 100}, {0, 0}, {0, 0});
  std::atomic<int> allowed{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 500; ++i) {
        if (limiter.Take(RateLimiter::Kind::Create, "10.0.0.1", t0) == 0) ++allowed;
        limiter.Take(RateLimiter::Kind::Create, "10.1." + std::to_string(w) + "." + std::to_string(i % 200), t0);
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(allowed, 100);
}

INSTANTIATE_TEST_SUITE_P(Backends, RateLimitTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

}  // namespace
}  // namespace qf::leaderboard::test
