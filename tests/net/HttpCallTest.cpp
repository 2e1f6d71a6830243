// Callback-style exchanges of the HTTP client on real libcurl against a real local server: the
// callback comes in a later frame's update, once; cancelling, dropping or replacing the handle
// aborts the transfer and silences the callback; a client that goes first drops its calls.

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

// Drives real HTTP exchanges frame by frame: the server answers on its own threads, while replies
// reach the test in the frames it runs. Record sends a request and notes the reply and the frame
// number when its callback runs, and FramesUntil runs frames until a condition holds or time is
// up. The /slow route and its three atomics let a test act while a request is certain to be open
// on the server.
class HttpCallTest : public EngineTest {
 protected:
  HttpCallTest() {
    engine.AddSystem(&client);
    http_ = Trace::AddListener([this](std::string_view ev, const Trace::Fields& f) {
      if (ev == "http") httpEvents.push_back(f);
    });
    server.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("body " + std::string(req.matches[1]), "text/plain");
    });
    // Holds the reply until the test lets go (bounded, so a failing test cannot hang).
    server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      ++slowArrived;
      for (int i = 0; i < 500 && !releaseSlow; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      res.set_content("late", "text/plain");
      ++slowDone;
    });
    server.set_keep_alive_max_count(1);
    // The port has to be known before base is built, so binding is done here and only the
    // accepting loop goes to the thread; the routes are all in place by then.
    port = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    base = "http://127.0.0.1:" + std::to_string(port);
  }
  // The order matters: a held /slow handler is let go first, or stopping would wait for it; the
  // thread is joined before the server it uses is destroyed; and the client leaves the engine
  // while both still exist, since the engine belongs to the base class and outlives this class's
  // members.
  ~HttpCallTest() override {
    releaseSlow = true;
    server.stop();
    thread_.join();
    engine.RemoveSystem(&client);
    Trace::RemoveListener(http_);
  }

  bool FramesUntil(const std::function<bool()>& done) {
    // Twenty seconds is well above the roughly five (500 x 10 ms) that /slow can hold a reply.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > giveUp) return false;
      engine.RunFrame(1.0 / 60);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // The caller must keep the returned handle, since dropping it silences the callback.
  HttpCall Record(HttpClient& c, HttpRequest request) {
    return c.Send(std::move(request), [this](HttpReply r) {
      replies.push_back(std::move(r));
      frames.push_back(engine.FrameCount());
    });
  }

  HttpClient client;
  httplib::Server server;
  int port = 0;
  std::string base;
  std::vector<HttpReply> replies;
  std::vector<long long> frames;  // the frame each callback ran in
  std::vector<Trace::Fields> httpEvents;
  std::atomic<int> slowArrived{0};
  std::atomic<int> slowDone{0};
  std::atomic<bool> releaseSlow{false};

 private:
  std::thread thread_;
  int http_ = 0;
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
    long long sentIn = engine.FrameCount();
    HttpCall call = Record(client, c.request);
    EXPECT_TRUE(replies.empty());
    EXPECT_TRUE(call.Pending());
    ASSERT_TRUE(FramesUntil([&] { return !replies.empty(); }));
    // frames is not cleared between cases, so the newest entry is the one that belongs to this
    // case.
    EXPECT_GT(frames.back(), sentIn);
    EXPECT_FALSE(call.Pending());
    EXPECT_EQ(replies[0].status, c.status);
    if (c.status) {
      EXPECT_EQ(replies[0].body, "body " + std::to_string(*c.status));
    }
    EXPECT_EQ(httpEvents.size(), 1u);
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
    int arrived = slowArrived;
    HttpCall call = Record(client, {"GET", base + "/slow", {}, ""});
    // Only once the handler has counted the request is there a transfer under way to abort.
    ASSERT_TRUE(FramesUntil([&] { return slowArrived > arrived; }));
    drops[i](call);
    releaseSlow = true;
    // The replacement, if any, is the only one called back.
    ASSERT_TRUE(FramesUntil([&] { return client.ActiveCount() == 0 && !call.Pending() && slowDone > arrived; }));
    for (int f = 0; f < 10; ++f) engine.RunFrame(1.0 / 60);
    releaseSlow = false;
    // Only the third way, i == 2, sends a new request, to /status/204; a second reply there would
    // be the dropped one answering late.
    ASSERT_EQ(replies.size(), i == 2 ? 1u : 0u);
    if (i == 2) {
      EXPECT_EQ(replies[0].status, 204);
    }
    EXPECT_EQ(client.ActiveCount(), 0);
  }
}

TEST_F(HttpCallTest, ACallbackMaySendTheNextRequest) {
  // Declared outside the callback, because a handle local to it would be dropped on return and
  // abort the second request.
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
  HttpCall call = Record(*quick, {"GET", base + "/slow", {}, ""});
  ASSERT_TRUE(FramesUntil([&] { return slowArrived > 0; }));
  // Taken out of the engine before it is destroyed, so no later frame updates a dead system.
  engine.RemoveSystem(quick.get());
  quick.reset();
  EXPECT_FALSE(call.Pending());
  call.Cancel();  // touches nothing of the dead client
  releaseSlow = true;
  for (int i = 0; i < 10; ++i) engine.RunFrame(1.0 / 60);
  EXPECT_TRUE(replies.empty());
}

}  // namespace
}  // namespace qf::test
