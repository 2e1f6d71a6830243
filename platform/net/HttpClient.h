#pragma once
// The HTTP client: libcurl's multi interface, advanced once a frame from the engine's update step
// without blocking. A frame task sends a request and waits for the exchange to end:
//
//   HttpRequest request{"POST", url, {{"Content-Type", "application/json"}}, body};
//   HttpReply reply = co_await HttpClient::Current().Send(std::move(request));
//   if (!reply.status) { /* transport failure: reply.error says why */ }
//
// Destroying the waiting task (its component or object destroyed, or its tasks stopped) aborts
// the transfer; the task is never resumed. Every exchange that ends, answered or failed, emits
// the trace event "http" {method, url, status (null for a transport failure)}.
//
// Owners that are not components (they outlive scenes and their tasks) send with a callback
// instead and keep the returned HttpCall; dropping it aborts the transfer:
//
//   call = HttpClient::Current().Send(std::move(request), [this](HttpReply reply) { ... });

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/Engine.h"
#include "platform/core/FrameTask.h"

namespace qf {

struct HttpRequest {
  HttpRequest(std::string m = "GET", std::string u = {}, std::vector<std::pair<std::string, std::string>> h = {},
              std::string b = {})
      : method(std::move(m)), url(std::move(u)), headers(std::move(h)), body(std::move(b)) {}

  std::string method = "GET";  // GET, POST or PUT
  std::string url;             // http:// or https:// only
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;            // bytes; POST and PUT only
  // A credential inside the address (a record's secret key in its path): the trace and the log
  // show "(hidden)" in its place.
  std::string secret;
  // The member of the reply's JSON object that holds a credential (a record's key), if any: a
  // recording of the session writes its value as zeros of the same length.
  std::string replySecret;
};

struct HttpReply {
  // The HTTP status; none when the exchange failed in transport (no connection, timeout, a reply
  // over the size cap, a request we refused to send).
  std::optional<int> status;
  std::string body;
  std::string error;  // why it failed in transport; empty otherwise
};

class HttpExchange;

// The handle of one callback-style exchange. Its callback runs at most once, in the client's
// update of a later frame. Destroying or cancelling the handle first aborts the transfer and the
// callback never runs; a client that goes first drops the call the same way.
class HttpCall {
 public:
  HttpCall() = default;
  ~HttpCall() { Cancel(); }
  HttpCall(HttpCall&& o) noexcept = default;
  HttpCall& operator=(HttpCall&& o) noexcept {
    if (this != &o) {
      Cancel();
      call_ = std::move(o.call_);
    }
    return *this;
  }
  HttpCall(const HttpCall&) = delete;
  HttpCall& operator=(const HttpCall&) = delete;

  // Still waiting: neither answered, failed, nor cancelled.
  bool Pending() const { return !call_.expired(); }
  void Cancel();

 private:
  friend class HttpClient;
  friend class HttpExchange;
  struct State;
  explicit HttpCall(std::weak_ptr<State> call) : call_(std::move(call)) {}
  std::weak_ptr<State> call_;  // owned by the client while the exchange lasts
};

class HttpClient : public EngineSystem {
 public:
  struct Limits {
    long connectTimeoutMs = 10'000;
    long totalTimeoutMs = 30'000;  // a server that accepts and never answers can't hang a task
    // A kept recording of a run may reach 4 MiB; nothing the game asks for is larger.
    size_t maxReplyBytes = 4 << 20;
  };

  explicit HttpClient(Limits limits);
  HttpClient() : HttpClient(Limits{}) {}
  // Aborts every transfer; tasks still waiting are never resumed.
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The most recently made client that still exists (the program makes one).
  static HttpClient& Current();
  static bool HasCurrent();

  // The awaitable of one exchange; the request starts when the task waits on it.
  [[nodiscard]] HttpExchange Send(HttpRequest request);
  // The same exchange without a frame task: `done` gets the reply in a later frame's update.
  [[nodiscard]] HttpCall Send(HttpRequest request, std::function<void(HttpReply)> done);

  // Frame step 3: moves transfers on, then resumes the tasks whose exchanges ended, then runs
  // the callbacks of the calls that ended.
  void Update() override;

  // Transfers in flight (tests check that aborts really remove them).
  int ActiveCount() const;

  // Replaying a recorded session: from now on no request goes out; each waits until the script
  // gives the answer the recording holds for it.
  void ReplayAnswers() { replaying_ = true; }
  // One recorded end of an exchange. The next update ends with it the oldest waiting exchange of
  // `method` whose address has the same path and query (the origin may differ); one that no
  // exchange waits for is logged and left out. `url` is as the trace shows it.
  void Answer(std::string method, std::string url, HttpReply reply);
  // Exchanges waiting for a recorded answer.
  int ReplayWaitingCount() const;

  // Told of every exchange that an update ends (not of a request refused before it went out),
  // with its address as the trace shows it: a recording keeps the answers so.
  using EndTap = void (*)(const HttpRequest& request, const std::string& url, const HttpReply& reply);
  static void SetEndTap(EndTap tap);

 private:
  friend class HttpExchange;
  friend class HttpCall;
  struct Impl;
  void Start(HttpExchange& exchange);
  void Abort(HttpExchange& exchange);
  // `answered`: the exchange ended in an update (the network's answer, or a recorded one).
  void Finish(HttpExchange& exchange, HttpReply reply, bool answered = false);
  void EndReplayed();
  void Cancel(HttpCall::State& call);
  void DeliverEndedCalls();

  std::unique_ptr<Impl> impl_;
  WaitQueue ended_;  // exchanges that ended, waiting for their task to resume
  HttpClient* previous_ = nullptr;
  bool replaying_ = false;
};

// One exchange as seen by the waiting task. It lives in the task's coroutine frame, so the frame's
// destruction is what aborts the transfer.
class HttpExchange {
 public:
  HttpExchange(HttpClient& client, HttpRequest request);
  ~HttpExchange();
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  bool await_ready() const noexcept { return false; }
  void await_suspend(FrameTask::Handle h);
  HttpReply await_resume() { return std::move(reply_); }

 private:
  friend class HttpClient;
  HttpClient* client_;
  HttpRequest request_;
  HttpReply reply_;
  WaitNode node_;
  void* transfer_ = nullptr;  // the client's record while in flight
  bool waitsForReplay_ = false;      // replaying: waits for its recorded answer
  HttpCall::State* call_ = nullptr;  // set when a callback, not a task, waits for the reply
};

}  // namespace qf
