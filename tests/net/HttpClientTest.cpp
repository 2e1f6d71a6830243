// The HTTP client on real libcurl against a real local server (cpp-httplib on 127.0.0.1): what
// goes on the wire, statuses against transport failures, the reply cap, aborts, the trace event.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <httplib.h>

#include "platform/net/HttpClient.h"
#include "tests/core/EngineFixture.h"

namespace qf::test {
namespace {

// Sends requests from coroutine tasks and from callbacks to a local server, then compares what
// arrived with what came back. A Fetcher task awaits the client for each request in turn and keeps
// the replies; StartFetch puts such a task on a new scene object, and FetchOne runs frames until
// its one reply is there. The server answers on its own threads, so tests follow it through
// atomics and wait by running frames. HttpCallTest reuses the same server and client but takes
// replies through a callback and a handle whose life decides whether the callback may still run.
constexpr size_t kCap = 1 << 20;

// A task that sends one request (or a chain of them) and keeps the replies.
class Fetcher : public Component {
 public:
  std::vector<HttpReply> replies;
  int started = 0;

  // The requests come by value because the coroutine frame outlives the call that started it; a
  // reference to the caller's list would dangle after the first suspension. self can be a plain
  // pointer because it is the component the task is started on, and the task goes when that
  // component does.
  static FrameTask Fetch(Fetcher* self, HttpClient* client, std::vector<HttpRequest> requests) {
    for (HttpRequest& r : requests) {
      ++self->started;
      // If the task is destroyed during the wait, nothing after co_await runs and no reply is
      // added.
      self->replies.push_back(co_await client->Send(std::move(r)));
    }
  }
};

// A port on 127.0.0.1 where nothing listens: bound, then closed.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still zero, which asks the kernel to pick a free port; getsockname then reads the
  // choice back, and must do so before the socket is closed.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

class HttpClientTest : public EngineTest {
 protected:
  HttpClientTest() : client(TestLimits()) {
    engine.AddSystem(&client);
    http_ = Trace::AddListener([this](std::string_view ev, const Trace::Fields& f) {
      if (ev == "http") httpEvents.push_back(f);
    });

    server.Get("/echo", [](const httplib::Request& req, httplib::Response& res) { Echo(req, res); });
    server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) { Echo(req, res); });
    server.Put("/echo", [](const httplib::Request& req, httplib::Response& res) { Echo(req, res); });
    server.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("status body", "text/plain");
    });
    // Sized replies: /bytes/N announces its length, /stream/N sends chunks with no length.
    server.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "text/plain");
    });
    server.Get(R"(/stream/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      size_t total = std::stoul(req.matches[1]);
      res.set_chunked_content_provider("text/plain", [total](size_t offset, httplib::DataSink& sink) {
        if (offset >= total) {
          sink.done();
          return true;
        }
        std::string chunk(std::min<size_t>(64 * 1024, total - offset), 'y');
        return sink.write(chunk.data(), chunk.size());
      });
    });
    // Holds the reply until the test lets go (bounded, so a failing test cannot hang).
    server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      ++slowArrived;
      for (int i = 0; i < 500 && !releaseSlow; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      res.set_content("late", "text/plain");
      ++slowDone;
    });
    // libcurl keeps connections for reuse; without this, stopping the server waits them out.
    server.set_keep_alive_max_count(1);
    port = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    // A stop that comes before the server listens is lost, and the join would wait for ever.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    base = "http://127.0.0.1:" + std::to_string(port);
  }
  ~HttpClientTest() override {
    releaseSlow = true;
    server.stop();
    thread_.join();
    engine.RemoveSystem(&client);
    Trace::RemoveListener(http_);
  }

  // A cap of 1 << 20, or 1048576 bytes, keeps the over-the-cap replies small enough to send in a
  // test; the other limits stay at their defaults.
  static HttpClient::Limits TestLimits() {
    HttpClient::Limits l;
    l.maxReplyBytes = kCap;
    return l;
  }

  // Echoes what arrived as JSON: method, body, and the headers the tests look at.
  static void Echo(const httplib::Request& req, httplib::Response& res) {
    nlohmann::json j;
    j["method"] = req.method;
    // Sent as an array of byte values, because dump() throws on text that is not valid UTF-8, such
    // as the 0xff byte in one of the bodies.
    j["body"] = std::vector<unsigned char>(req.body.begin(), req.body.end());
    j["contentType"] = req.has_header("Content-Type") ? req.get_header_value("Content-Type") : "-";
    j["x"] = req.get_header_value("X-Quadfit");
    j["expect"] = req.has_header("Expect");
    res.status = req.method == "POST" ? 201 : 200;
    res.set_content(j.dump(), "application/json");
  }

  // Turns the byte array written by Echo back into a string, zeros and all, so it can be compared
  // with the body that was sent.
  static std::string EchoedBody(const nlohmann::json& echo) {
    auto bytes = echo["body"].get<std::vector<unsigned char>>();
    return std::string(bytes.begin(), bytes.end());
  }

  // The task runs up to its first wait before this returns, so the first request is already with
  // the client. The engine owns the object, and the returned reference is good only until that
  // object or component is destroyed; pass object when the test has to destroy it.
  Fetcher& StartFetch(std::vector<HttpRequest> requests, SceneObject** object = nullptr) {
    SceneObject& o = engine.CreateObject("fetcher");
    if (object) *object = &o;
    auto& f = o.AddComponent<Fetcher>();
    f.StartTask(Fetcher::Fetch(&f, &client, std::move(requests)));
    return f;
  }

  // Runs frames until `done` holds; the wall-clock bound only stops a broken test from hanging.
  template <class Pred>
  bool FramesUntil(Pred done) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < giveUp) {
      engine.RunFrame(1.0 / 60);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Asked once more at the end, so running out of time gives false unless the condition has just
    // come true; done must therefore bear repeated calls.
    return done();
  }

  // A timeout fails the expectation and gives back an empty HttpReply instead of reading past the
  // end of replies.
  HttpReply FetchOne(HttpRequest r) {
    Fetcher& f = StartFetch({std::move(r)});
    FramesUntil([&] { return !f.replies.empty(); });
    EXPECT_EQ(f.replies.size(), 1u);
    return f.replies.empty() ? HttpReply{} : f.replies[0];
  }

  HttpClient client;
  httplib::Server server;
  int port = 0;
  std::string base;
  std::vector<Trace::Fields> httpEvents;
  std::atomic<int> slowArrived{0};
  std::atomic<int> slowDone{0};
  std::atomic<bool> releaseSlow{false};

 private:
  std::thread thread_;
  int http_ = 0;
};

TEST_F(HttpClientTest, SendsMethodBodyAndHeadersAndReadsTheReply) {
  // The length is given because the text holds a zero byte, where a plain literal would end: a, 0,
  // b, 0xff, CR and LF make 6.
  const std::string binary("a\0b\xff\r\n", 6);
  struct Case {
    HttpRequest request;
    int status;
    std::string contentType;  // "-": none sent
  };
  const Case cases[] = {
      {{"GET", base + "/echo", {{"X-Quadfit", "1"}}, ""}, 200, "-"},
      {{"POST", base + "/echo", {{"Content-Type", "application/json"}}, R"({"name":"a"})"}, 201,
       "application/json"},
      // No form type is made up when the caller names none; bytes go through untouched.
      {{"PUT", base + "/echo", {{"X-Quadfit", "put"}}, binary}, 200, "-"},
      {{"POST", base + "/echo", {}, ""}, 201, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.method + " " + c.request.body);
    HttpReply reply = FetchOne(c.request);
    // A transport failure leaves status empty, which equals no number, so the test stops here and
    // prints the error.
    ASSERT_EQ(reply.status, c.status) << reply.error;
    EXPECT_TRUE(reply.error.empty());
    // With exceptions off, a body that is not JSON gives a discarded value, which the is_object
    // check catches.
    auto echo = nlohmann::json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(echo.is_object()) << reply.body;
    EXPECT_EQ(echo["method"], c.request.method);
    EXPECT_EQ(EchoedBody(echo), c.request.method == "GET" ? "" : c.request.body);
    EXPECT_EQ(echo["contentType"], c.contentType);
    EXPECT_EQ(echo["expect"], false);  // no 100-continue round trip
    for (const auto& [name, value] : c.request.headers) {
      if (name == "X-Quadfit") {
        EXPECT_EQ(echo["x"], value);
      }
    }
  }
  EXPECT_EQ(client.ActiveCount(), 0);
}

TEST_F(HttpClientTest, ErrorStatusesAreRepliesNotTransportFailures) {
  for (int status : {204, 400, 404, 500, 503}) {
    HttpReply reply = FetchOne({"GET", base + "/status/" + std::to_string(status), {}, ""});
    EXPECT_EQ(reply.status, status);
    EXPECT_TRUE(reply.error.empty()) << reply.error;
    // A 204 reply carries no content, so its body is not compared.
    if (status != 204) {
      EXPECT_EQ(reply.body, "status body");
    }
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(HttpClientTest, TransportFailuresHaveNoStatusAndLogAnError) {
  struct Case {
    const char* what;
    HttpRequest request;
  };
  const Case cases[] = {
      {"closed port", {"GET", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/users", {}, ""}},
      {"other protocol", {"GET", "file:///etc/passwd", {}, ""}},
      {"not an address", {"GET", "http://[::1", {}, ""}},
      // Refused before sending: each would let text write extra headers or requests.
      {"line break in a header", {"POST", base + "/echo", {{"X-Quadfit", "a\r\nX-Evil: 1"}}, "b"}},
      {"colon in a header name", {"POST", base + "/echo", {{"X-A: b", "c"}}, "b"}},
      {"line break in the address", {"GET", base + "/echo\r\nX-Evil: 1", {}, ""}},
      {"unsupported method", {"DELETE", base + "/echo", {}, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so the count below shows exactly one logged error per failure.
    errors.clear();
    HttpReply reply = FetchOne(c.request);
    EXPECT_FALSE(reply.status.has_value());
    EXPECT_FALSE(reply.error.empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("http: " + c.request.method), std::string::npos) << errors[0];
  }
  EXPECT_EQ(client.ActiveCount(), 0);
}

TEST_F(HttpClientTest, RepliesOverTheCapFail) {
  struct Case {
    std::string path;
    bool fits;
  };
  // Both sides of the limit are tried: 1048576 bytes must come through whole, 1048577 must fail,
  // with the length announced and without it.
  const Case cases[] = {
      {"/bytes/" + std::to_string(kCap), true},
      {"/bytes/" + std::to_string(kCap + 1), false},   // refused from its announced length
      {"/stream/" + std::to_string(kCap), true},
      {"/stream/" + std::to_string(kCap + 1), false},  // no length: stopped while reading
      {"/stream/" + std::to_string(8 * kCap), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpReply reply = FetchOne({"GET", base + c.path, {}, ""});
    if (c.fits) {
      EXPECT_EQ(reply.status, 200) << reply.error;
      EXPECT_EQ(reply.body.size(), kCap);
    } else {
      EXPECT_FALSE(reply.status.has_value());
      EXPECT_TRUE(reply.body.empty());
      EXPECT_NE(reply.error.find("larger than"), std::string::npos) << reply.error;
    }
  }
}

TEST_F(HttpClientTest, ServerThatNeverAnswersTimesOut) {
  // A listening socket that never accepts: the kernel completes the connection, nobody replies.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);

  HttpClient::Limits limits;
  // The kernel completes the connection, so the 200 ms limit is met and the 300 ms one for the
  // whole exchange is what ends it.
  limits.connectTimeoutMs = 200;
  limits.totalTimeoutMs = 300;
  HttpClient quick(limits);
  engine.AddSystem(&quick);
  auto& f = engine.CreateObject("f").AddComponent<Fetcher>();
  f.StartTask(Fetcher::Fetch(&f, &quick, {{"GET", "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/", {}, ""}}));
  FramesUntil([&] { return !f.replies.empty(); });
  // quick is a local that dies before the engine does, so it has to leave here, before the ASSERT
  // below can return early.
  engine.RemoveSystem(&quick);
  close(fd);
  ASSERT_EQ(f.replies.size(), 1u);
  EXPECT_FALSE(f.replies[0].status.has_value());
  // Matches both Timeout and timeout, whichever way the message is written.
  EXPECT_NE(f.replies[0].error.find("imeout"), std::string::npos) << f.replies[0].error;
}

TEST_F(HttpClientTest, DestroyingTheWaitingTaskAbortsTheTransferAndNeverResumes) {
  enum class Kill { DestroyComponent, DestroyObject, StopTasks };
  for (Kill kill : {Kill::DestroyComponent, Kill::DestroyObject, Kill::StopTasks}) {
    SCOPED_TRACE(static_cast<int>(kill));
    // Reset each round so that the wait on slowArrived > 0 concerns this round's request; the
    // previous round has already waited for its own handler.
    slowArrived = 0;
    slowDone = 0;
    httpEvents.clear();
    SceneObject* o = nullptr;
    Fetcher& f = StartFetch({{"GET", base + "/slow", {}, ""}}, &o);
    FramesUntil([&] { return slowArrived > 0; });  // the request is on the server
    ASSERT_EQ(client.ActiveCount(), 1);
    switch (kill) {
      case Kill::DestroyComponent: engine.Destroy(&f); break;
      case Kill::DestroyObject: engine.Destroy(o); break;
      case Kill::StopTasks: f.StopTasks(); break;
    }
    // StopTasks aborts at once, while the two destroys wait for the end of the frame, so only here
    // can the count be checked before a frame has run.
    if (kill == Kill::StopTasks) {
      EXPECT_EQ(client.ActiveCount(), 0);
      EXPECT_EQ(f.TaskCount(), 0);
    }
    engine.RunFrame(1.0 / 60);  // destroys take effect at the end of the frame
    EXPECT_EQ(client.ActiveCount(), 0);
    releaseSlow = true;
    FramesUntil([&] { return slowDone == slowArrived; });  // the server has sent its late reply
    for (int i = 0; i < 5; ++i) engine.RunFrame(1.0 / 60);
    // After the other two kinds the component is gone and f must not be read; httpEvents below
    // covers all three.
    if (kill == Kill::StopTasks) {
      EXPECT_TRUE(f.replies.empty());
    }
    EXPECT_TRUE(httpEvents.empty());  // an aborted exchange never ended
    releaseSlow = false;
    if (kill == Kill::StopTasks) engine.Destroy(o);
  }
}

TEST_F(HttpClientTest, ClientGoneFirstLeavesTasksSuspended) {
  auto quick = std::make_unique<HttpClient>();
  engine.AddSystem(quick.get());
  auto& f = engine.CreateObject("f").AddComponent<Fetcher>();
  f.StartTask(Fetcher::Fetch(&f, quick.get(), {{"GET", base + "/slow", {}, ""}}));
  FramesUntil([&] { return slowArrived > 0; });
  engine.RemoveSystem(quick.get());
  quick.reset();
  releaseSlow = true;
  for (int i = 0; i < 10; ++i) engine.RunFrame(1.0 / 60);
  EXPECT_TRUE(f.replies.empty());
  // Still suspended: the dead client neither resumed the task nor ended it.
  EXPECT_EQ(f.TaskCount(), 1);
  engine.Destroy(&f);  // the waiting frame goes without touching the dead client
  engine.RunFrame(1.0 / 60);
}

TEST_F(HttpClientTest, ResumesInALaterFrameAndChainsExchanges) {
  Fetcher& f = StartFetch({{"GET", base + "/status/200", {}, ""},
                           {"DELETE", base + "/echo", {}, ""},  // refused, still resumes
                           {"POST", base + "/echo", {}, "x"}});
  // One request has started and its reply is outstanding; the other two wait for the loop to get
  // to them.
  EXPECT_EQ(f.started, 1);
  EXPECT_TRUE(f.replies.empty());  // never resumes inside Send
  FramesUntil([&] { return f.replies.size() == 3; });
  ASSERT_EQ(f.replies.size(), 3u);
  EXPECT_EQ(f.replies[0].status, 200);
  EXPECT_FALSE(f.replies[1].status.has_value());
  EXPECT_EQ(f.replies[2].status, 201);
  EXPECT_EQ(f.TaskCount(), 0);
}

TEST_F(HttpClientTest, EveryEndedExchangeEmitsAnHttpEvent) {
  std::string dead = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/users";
  FetchOne({"POST", base + "/echo", {}, "{}"});
  FetchOne({"GET", base + "/status/404", {}, ""});
  FetchOne({"GET", dead, {}, ""});
  ASSERT_EQ(httpEvents.size(), 3u);
  EXPECT_EQ(httpEvents[0].dump(), R"({"method":"POST","url":")" + base + R"(/echo","status":201})");
  EXPECT_EQ(httpEvents[1].dump(), R"({"method":"GET","url":")" + base + R"(/status/404","status":404})");
  EXPECT_EQ(httpEvents[2].dump(), R"({"method":"GET","url":")" + dead + R"(","status":null})");
}

TEST_F(HttpClientTest, ManyExchangesAtOnce) {
  std::vector<Fetcher*> fetchers;
  // All twenty are started before the first frame runs, so they are in flight together.
  for (int i = 0; i < 20; ++i) {
    fetchers.push_back(&StartFetch({{"POST", base + "/echo", {}, std::to_string(i)}}));
  }
  FramesUntil([&] {
    for (Fetcher* f : fetchers) {
      if (f->replies.empty()) return false;
    }
    return true;
  });
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(fetchers[i]->replies.size(), 1u);
    auto echo = nlohmann::json::parse(fetchers[i]->replies[0].body, nullptr, false);
    EXPECT_EQ(EchoedBody(echo), std::to_string(i));  // each its own reply
  }
}

// Callback-style exchanges: the callback comes in a later frame's update, once; cancelling,
// dropping or replacing the handle aborts the transfer and silences the callback; a client that
// goes first drops its calls.
class HttpCallTest : public HttpClientTest {
 protected:
  // The callback captures the fixture, and the handle returned must be kept for as long as the
  // reply is wanted.
  HttpCall Record(HttpClient& c, HttpRequest request) {
    return c.Send(std::move(request), [this](HttpReply r) {
      replies.push_back(std::move(r));
      frames.push_back(engine.FrameCount());
    });
  }
  std::vector<HttpReply> replies;
  std::vector<long long> frames;  // the frame each callback ran in
};

TEST_F(HttpCallTest, TheCallbackGetsTheReplyOnceInALaterFrame) {
  struct Case {
    const char* what;
    HttpRequest request;
    std::optional<int> status;
  };
  const Case cases[] = {
      {"answered", {"GET", base + "/status/200", {}, ""}, 200},
      {"an error status is a reply", {"GET", base + "/status/503", {}, ""}, 503},
      // Refused before it is sent: still called back, and not from inside Send.
      {"refused", {"DELETE", base + "/status/200", {}, ""}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    replies.clear();
    httpEvents.clear();
    // Taken before the send, so a callback run in the same frame would not pass the strict
    // comparison below.
    long long sentIn = engine.FrameCount();
    HttpCall call = Record(client, c.request);
    EXPECT_TRUE(replies.empty());
    EXPECT_TRUE(call.Pending());
    ASSERT_TRUE(FramesUntil([&] { return !replies.empty(); }));
    EXPECT_GT(frames.back(), sentIn);
    EXPECT_FALSE(call.Pending());
    EXPECT_EQ(replies[0].status, c.status);
    if (c.status) {
      EXPECT_EQ(replies[0].body, "status body");
    }
    EXPECT_EQ(httpEvents.size(), 1u);
    // Five more frames give a second callback the chance to show itself.
    for (int i = 0; i < 5; ++i) engine.RunFrame(1.0 / 60);
    EXPECT_EQ(replies.size(), 1u);
  }
}

TEST_F(HttpCallTest, DroppingTheHandleAbortsTheTransferAndSilencesTheCallback) {
  const std::function<void(HttpCall&)> drops[] = {
      [](HttpCall& c) { c.Cancel(); },
      [](HttpCall& c) { HttpCall gone = std::move(c); },
      [this](HttpCall& c) { c = Record(client, {"GET", base + "/status/204", {}, ""}); },
  };
  for (size_t i = 0; i < std::size(drops); ++i) {
    SCOPED_TRACE(i);
    replies.clear();
    // Earlier rounds have raised the counters already, so this round waits for one more than it
    // found: with arrived at 1, slowArrived and then slowDone must reach 2.
    int arrived = slowArrived;
    HttpCall call = Record(client, {"GET", base + "/slow", {}, ""});
    ASSERT_TRUE(FramesUntil([&] { return slowArrived > arrived; }));
    drops[i](call);
    releaseSlow = true;
    // The replacement, if any, is the only one called back.
    ASSERT_TRUE(FramesUntil([&] { return client.ActiveCount() == 0 && !call.Pending() && slowDone > arrived; }));
    for (int f = 0; f < 10; ++f) engine.RunFrame(1.0 / 60);
    // Closed again only after slowDone has risen; otherwise this round's handler could miss the
    // release and hold on.
    releaseSlow = false;
    ASSERT_EQ(replies.size(), i == 2 ? 1u : 0u);
    if (i == 2) {
      EXPECT_EQ(replies[0].status, 204);
    }
    EXPECT_EQ(client.ActiveCount(), 0);
  }
}

TEST_F(HttpCallTest, ACallbackMaySendTheNextRequest) {
  // Assigned from inside the callback but kept out here, so the second request outlives the
  // callback that sent it.
  HttpCall next;
  HttpCall first = client.Send({"GET", base + "/status/200", {}, ""}, [&](HttpReply r) {
    replies.push_back(std::move(r));
    next = Record(client, {"GET", base + "/status/201", {}, ""});
  });
  ASSERT_TRUE(FramesUntil([&] { return replies.size() >= 2; }));
  EXPECT_EQ(replies[0].status, 200);
  EXPECT_EQ(replies[1].status, 201);
}

TEST_F(HttpCallTest, AClientThatGoesFirstDropsItsCalls) {
  auto quick = std::make_unique<HttpClient>();
  engine.AddSystem(quick.get());
  // The handle outlives the client it came from, and must then report nothing pending.
  HttpCall call = Record(*quick, {"GET", base + "/slow", {}, ""});
  ASSERT_TRUE(FramesUntil([&] { return slowArrived > 0; }));
  engine.RemoveSystem(quick.get());
  quick.reset();
  EXPECT_FALSE(call.Pending());
  call.Cancel();  // touches nothing of the dead client
  releaseSlow = true;
  for (int i = 0; i < 10; ++i) engine.RunFrame(1.0 / 60);
  EXPECT_TRUE(replies.empty());
}

// Replaying a recording: nothing goes out (the live server would count it), each exchange ends
// in the update after the script's answer for its method and path, whatever the origin; an
// answer nobody waits for, or one for an exchange dropped meanwhile, is logged and left out. The
// end tap hears what updates end, never a request refused before it went out.
TEST_F(HttpCallTest, ARecordedAnswerEndsTheOldestExchangeWaitingForIt) {
  static std::vector<std::string> tapped;
  tapped.clear();
  HttpClient::SetEndTap(
      [](const HttpRequest& r, const std::string& url, const HttpReply&) { tapped.push_back(r.method + " " + url); });
  std::vector<std::string> logs;
  int listener = Trace::AddListener([&](std::string_view ev, const Trace::Fields& f) {
    if (ev == "log") logs.push_back(f.value("text", ""));
  });
  client.ReplayAnswers();
  HttpRequest secret{"PUT", base + "/users/KEY", {}, "{}"};
  secret.secret = "KEY";
  // At /slow, which counts every request that reaches it.
  HttpCall first = Record(client, {"GET", base + "/slow?page=2", {}, ""});
  HttpCall second = Record(client, {"GET", base + "/slow?page=2", {}, ""});
  HttpCall put = Record(client, secret);
  HttpCall dropped = Record(client, {"POST", base + "/echo", {}, "x"});
  HttpCall refused = Record(client, {"DELETE", base + "/echo", {}, ""});
  for (int i = 0; i < 3; ++i) engine.RunFrame(1.0 / 60);
  EXPECT_EQ(client.ActiveCount(), 0);
  EXPECT_EQ(client.ReplayWaitingCount(), 4);
  ASSERT_EQ(replies.size(), 1u);  // the refusal, as without a recording
  EXPECT_EQ(replies[0].status, std::nullopt);
  dropped.Cancel();
  EXPECT_EQ(client.ReplayWaitingCount(), 3);

  const long long answeredIn = engine.FrameCount() + 1;
  client.Answer("GET", "http://elsewhere:1/slow?page=2", {201, "one", ""});
  client.Answer("PUT", "http://127.0.0.1:9/users/(hidden)", {std::nullopt, "", "timed out"});
  client.Answer("POST", base + "/echo", {201, "late", ""});
  client.Answer("GET", base + "/slow?page=3", {200, "none", ""});
  EXPECT_EQ(replies.size(), 1u);  // not before the update
  engine.RunFrame(1.0 / 60);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[1].status, 201);
  EXPECT_EQ(replies[1].body, "one");
  EXPECT_EQ(replies[2].status, std::nullopt);
  EXPECT_EQ(replies[2].error, "timed out");
  EXPECT_EQ(frames[1], answeredIn);
  EXPECT_FALSE(first.Pending());
  EXPECT_TRUE(second.Pending());
  EXPECT_EQ(client.ReplayWaitingCount(), 1);
  EXPECT_EQ(tapped, (std::vector<std::string>{"GET " + base + "/slow?page=2", "PUT " + base + "/users/(hidden)"}));
  int leftOut = 0;
  for (const std::string& line : logs)
    leftOut += line.find("no request waits for the recorded answer") != std::string::npos;
  EXPECT_EQ(leftOut, 2);  // the dropped POST's and page 3's
  EXPECT_EQ(slowArrived, 0);
  Trace::RemoveListener(listener);
  HttpClient::SetEndTap(nullptr);
}

}  // namespace
}  // namespace qf::test
