// The service against clients that hold connections: many idle or trickling at once while others
// are answered, idle and slow ones cut off in time, and the bounds on connections in all and from
// one address. Other source addresses are other loopback addresses (127.0.0.2 and up).

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "server/RunVerifier.h"
#include "tests/server/ServerFixture.h"

namespace qf::leaderboard::test {
namespace {

using namespace std::chrono_literals;

// A connection to 127.0.0.1:port from `source`, with a receive timeout of `timeout`.
int ConnectFrom(const char* source, int port, std::chrono::milliseconds timeout = 10s) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval t{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Everything the service sends until it closes the connection or the receive timeout passes;
// `closed` tells which.
std::string ReadToEnd(int fd, bool& closed) {
  std::string got;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) got.append(buffer, static_cast<size_t>(n));
  closed = n == 0 || (n < 0 && errno == ECONNRESET);
  return got;
}

// One whole answer on a connection that stays open (the answers here are short).
std::string Exchange(int fd, const std::string& request) {
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
    got.append(buffer, static_cast<size_t>(n));
    size_t headEnd = got.find("\r\n\r\n");
    size_t at = got.find("Content-Length: ");
    if (headEnd != std::string::npos && at != std::string::npos &&
        got.size() >= headEnd + 4 + std::stoul(got.substr(at + 16))) {
      break;
    }
  }
  return got;
}

// Whether the service has closed (or answered on) `fd` yet.
bool HasSpoken(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

void RaiseFileLimit() {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
}

const std::string kHealth = "GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n";

class ConnectionTest : public ServiceTest {
 protected:
  ConnectionTest() { RaiseFileLimit(); }
  ~ConnectionTest() override {
    stopTrickle_ = true;
    if (trickler_.joinable()) trickler_.join();
    for (int fd : open_) close(fd);
  }
  void Restart(const std::function<void(ServiceConfig&)>& set) {
    StopService();
    set(serviceConfig);
    StartService();
  }
  int Keep(int fd) {
    if (fd >= 0) open_.push_back(fd);
    return fd;
  }
  // Sends `text` to each of `fds` a byte at a time, a byte every 100 ms, until the test ends.
  void Trickle(std::vector<int> fds, std::string text) {
    trickler_ = std::thread([this, fds = std::move(fds), text = std::move(text)] {
      for (size_t i = 0; i < text.size() && !stopTrickle_; ++i) {
        for (int fd : fds) send(fd, text.data() + i, 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(100ms);
      }
    });
  }

  std::vector<int> open_;
  std::thread trickler_;
  std::atomic<bool> stopTrickle_{false};
};

const std::string kSlowHead = "GET /users HTTP/1.1\r\nHost: t\r\nX-Padding: " + std::string(400, 'p') + "\r\n\r\n";

TEST_F(ConnectionTest, AThousandIdleAndTricklingClientsDoNotStopOthersBeingAnswered) {
  // Long deadlines: none of them is cut off while the others are answered.
  Restart([](ServiceConfig& c) {
    c.keepAliveSeconds = 60;
    c.requestSeconds = 60;
  });
  char source[32];
  for (int i = 0; i < 1000; ++i) {
    std::snprintf(source, sizeof source, "127.0.0.%d", 2 + i % 40);  // 25 from each address
    ASSERT_GE(Keep(ConnectFrom(source, port)), 0) << i;
  }
  std::vector<int> trickling;
  for (int i = 0; i < 100; ++i) {
    std::snprintf(source, sizeof source, "127.0.1.%d", 2 + i % 10);
    trickling.push_back(Keep(ConnectFrom(source, port)));
    ASSERT_GE(trickling.back(), 0);
  }
  Trickle(trickling, kSlowHead);

  // Others are answered, on a kept-alive connection and on new ones alike (the client gives up
  // after 10 s; with a worker held per connection, none would be answered).
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Get("/users").status, 200) << i;
    EXPECT_EQ(Post(UserBody("meanwhile", i)).status, 201) << i;
    httplib::Client fresh("127.0.0.1", port);
    fresh.set_read_timeout(10);
    fresh.set_keep_alive(false);
    auto r = fresh.Get("/healthz");
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->status, 200);
  }
  // And all of them are still open, none refused.
  EXPECT_EQ(std::count_if(open_.begin(), open_.end(), HasSpoken), 0);
  Answer metrics = Get("/metrics");
  size_t at = metrics.body.find("\nquadfit_connections_open ");
  ASSERT_NE(at, std::string::npos) << metrics.body;
  EXPECT_GE(std::stoul(metrics.body.substr(at + 26)), 1100u);
}

TEST_F(ConnectionTest, IdleAndSlowConnectionsAreClosedInTime) {
  Restart([](ServiceConfig& c) { c.requestSeconds = 1; });  // and 1 s idle
  const std::string key = Create("slow", 1);
  int idle = Keep(Connect(port));
  int keptAlive = Keep(Connect(port));
  ASSERT_EQ(Exchange(keptAlive, kHealth).substr(0, 12), "HTTP/1.1 200");
  int slowHead = Keep(Connect(port));
  int slowBody = Keep(Connect(port));
  const std::string body = UserBody("slower", 2);
  // The key in its target is never logged, not even for a request cut off half way.
  const std::string partial =
      "PUT /users/" + key + " HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n" + body.substr(0, 10);
  send(slowBody, partial.data(), partial.size(), MSG_NOSIGNAL);
  Trickle({slowHead}, kSlowHead);
  struct Case {
    const char* what;
    int fd;
    const char* answer;  // before the close
  };
  const Case cases[] = {
      {"a connection that sends nothing", idle, ""},
      {"a kept-alive connection left idle", keptAlive, ""},
      {"a head a byte at a time", slowHead, "HTTP/1.1 408"},
      {"a body that never comes whole", slowBody, "HTTP/1.1 408"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Within three times the deadline (the receive timeout), counted from now, which is later.
    timeval t{3, 0};
    setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    bool closed = false;
    std::string got = ReadToEnd(c.fd, closed);
    EXPECT_TRUE(closed) << got;
    EXPECT_EQ(got.substr(0, 12), c.answer);
    if (*c.answer) {
      EXPECT_NE(got.find("{\"error\":"), std::string::npos) << got;
    }
  }
  EXPECT_EQ(Get("/users").status, 200);  // still serving
  StopService();
  EXPECT_EQ(std::count_if(logLines.begin(), logLines.end(),
                          [](const std::string& l) { return l.rfind("127.0.0.1 - - 408 ", 0) == 0; }),
            2)
      << ::testing::PrintToString(logLines);
  for (const std::string& l : logLines) EXPECT_EQ(l.find(key), std::string::npos) << l;
}

TEST_F(ConnectionTest, ConnectionsAreBoundedInAllAndFromOneAddress) {
  Restart([](ServiceConfig& c) {
    c.maxConnections = 8;
    c.maxConnectionsPerAddress = 3;
    c.trustedProxy = "127.0.0.9";
  });
  auto answer = [this](const char* source) {
    int fd = Keep(ConnectFrom(source, port));
    return fd < 0 ? std::string("no connection") : Exchange(fd, kHealth).substr(0, 12);
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(answer("127.0.0.2"), "HTTP/1.1 200") << i;
  // One more from there is refused while another address is served.
  int extra = Keep(ConnectFrom("127.0.0.2", port));
  bool closed = false;
  std::string refused = ReadToEnd(extra, closed);
  EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 503");
  EXPECT_NE(refused.find("from this address"), std::string::npos) << refused;
  EXPECT_TRUE(closed);
  EXPECT_EQ(answer("127.0.0.3"), "HTTP/1.1 200");
  // A proxy carries many clients: only the bound in all holds it.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(answer("127.0.0.9"), "HTTP/1.1 200") << i;
  // That makes 8: the next from anywhere is refused.
  EXPECT_EQ(answer("127.0.0.4"), "HTTP/1.1 503");

  // A closed connection makes room again (the service notices soon: a bounded wait).
  close(open_.front());
  open_.erase(open_.begin());
  std::string again;
  for (auto giveUp = std::chrono::steady_clock::now() + 10s;
       again != "HTTP/1.1 200" && std::chrono::steady_clock::now() < giveUp;) {
    again = answer("127.0.0.2");
    if (again != "HTTP/1.1 200") std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(again, "HTTP/1.1 200");
  StopService();
  EXPECT_GE(std::count_if(logLines.begin(), logLines.end(),
                          [](const std::string& l) { return l.rfind("127.0.0.2 - - 503 ", 0) == 0; }),
            1);
}

TEST_F(ConnectionTest, RequestsNotYetWholeHoldNoWorker) {
  // Two workers and a minute to finish a request: a request that reached a worker before it was
  // whole would hold it past the client's 10 s, and nobody else would be answered.
  VerifierConfig checks;
  checks.game = GameBuild{"/bin/false", "v", "c"};
  checks.rejectedDir = (dir / "rejected").string();
  RunVerifier::Board none;
  none.find = [](const std::string&) { return std::optional<RunVerifier::Record>(); };
  RunVerifier verifier(checks, none, [](std::string_view) {});
  Restart([&verifier](ServiceConfig& c) {
    c.workers = 2;
    c.requestSeconds = 60;
    c.keepAliveSeconds = 60;
    c.verifier = &verifier;
  });
  const std::string key(32, 'a');
  const std::string longLine = "X-Long: " + std::string(5700, 'l') + "\r\n";
  const std::string run = "PUT /users/" + key + "/run HTTP/1.1\r\nHost: t\r\nContent-Length: 4194304\r\n\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    const char* answer;  // at once, or "" for none yet
  };
  const Case cases[] = {
      {"three long header lines and no end", "GET /users HTTP/1.1\r\n" + longLine + longLine + longLine,
       "HTTP/1.1 431"},
      {"one header line over the limit", "GET /users HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n",
       "HTTP/1.1 431"},
      {"a length after a line ending in a bare LF",
       "POST /users HTTP/1.1\r\nHost: t\nContent-Length: 100\r\n\r\n{\"name\":", ""},
      // The library skips a line that does not end in CR LF: no length, so no body.
      {"a length on a line ending in a bare LF",
       "PUT /users/" + key + " HTTP/1.1\r\nContent-Length: 100\nHost: t\r\n\r\n{\"name\":", "HTTP/1.1 411"},
      {"a run of 4 MiB announced, 1 KiB sent", run + std::string(1024, 'r'), ""},
  };
  std::vector<int> waiting;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < 3; ++i) {
      int fd = Keep(ConnectFrom("127.0.0.2", port, 3s));
      ASSERT_GE(fd, 0);
      send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
      if (!*c.answer) {
        waiting.push_back(fd);
        continue;
      }
      bool closed = false;
      std::string got = ReadToEnd(fd, closed);
      EXPECT_EQ(got.substr(0, 12), c.answer) << got.substr(0, 200);
      EXPECT_NE(got.find("{\"error\":"), std::string::npos) << got.substr(0, 200);
      EXPECT_TRUE(closed);
    }
  }
  int answered = 0;
  for (int i = 0; i < 10; ++i) answered += Get("/healthz").status == 200;
  EXPECT_EQ(answered, 10);
  // The unfinished ones still wait for the rest, unanswered.
  EXPECT_EQ(std::count_if(waiting.begin(), waiting.end(), HasSpoken), 0);

  // A large body that comes whole goes on to be answered.
  const std::string rest(4194304 - 1024, 'r');
  send(waiting.back(), rest.data(), rest.size(), MSG_NOSIGNAL);
  bool closed = false;
  EXPECT_EQ(ReadToEnd(waiting.back(), closed).substr(0, 12), "HTTP/1.1 404");

  // Large bodies are gathered within a budget: one address has room for four at once.
  std::vector<std::string> answers;
  for (int i = 0; i < 5; ++i) {
    int fd = Keep(ConnectFrom("127.0.0.3", port, 300ms));
    send(fd, run.data(), run.size(), MSG_NOSIGNAL);
    answers.push_back(ReadToEnd(fd, closed).substr(0, 12));
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"", "", "", "", "HTTP/1.1 503"}));
  // The operator sees both kinds of refusal.
  const std::string metrics = Get("/metrics").body;
  EXPECT_NE(metrics.find("\nquadfit_requests_too_large_total 6\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("\nquadfit_connections_refused_total 1\n"), std::string::npos) << metrics;

  // Without run checks, a run is refused from its head, its body unread.
  for (int open : open_) close(open);
  open_.clear();
  Restart([](ServiceConfig& c) { c.verifier = nullptr; });
  int fd = Keep(ConnectFrom("127.0.0.2", port));
  send(fd, run.data(), run.size(), MSG_NOSIGNAL);
  EXPECT_EQ(ReadToEnd(fd, closed).substr(0, 12), "HTTP/1.1 501");
}

TEST_F(ConnectionTest, PipelinedRequestsAreAnsweredInOrder) {
  int fd = Keep(Connect(port));
  const std::string body = UserBody("piped", 3);
  const std::string create =
      "POST /users HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::string both = create + "GET /users HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
  send(fd, both.data(), both.size(), MSG_NOSIGNAL);
  bool closed = false;
  std::string got = ReadToEnd(fd, closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 201");
  size_t second = got.find("HTTP/1.1 200");
  ASSERT_NE(second, std::string::npos) << got;
  EXPECT_NE(got.find("\"piped\"", second), std::string::npos) << got;
}

}  // namespace
}  // namespace qf::leaderboard::test
