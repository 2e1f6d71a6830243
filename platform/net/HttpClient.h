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

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/Engine.h"
#include "platform/core/FrameTask.h"

namespace qf {

struct HttpRequest {
  std::string method = "GET";  // GET, POST or PUT
  std::string url;             // http:// or https:// only
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;            // bytes; POST and PUT only
};

struct HttpReply {
  // The HTTP status; none when the exchange failed in transport (no connection, timeout, a reply
  // over the size cap, a request we refused to send).
  std::optional<int> status;
  std::string body;
  std::string error;  // why it failed in transport; empty otherwise
};

class HttpExchange;

class HttpClient : public EngineSystem {
 public:
  struct Limits {
    long connectTimeoutMs = 10'000;
    long totalTimeoutMs = 30'000;  // a server that accepts and never answers can't hang a task
    size_t maxReplyBytes = 1 << 20;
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

  // Frame step 3: moves transfers on, then resumes the tasks whose exchanges ended.
  void Update() override;

  // Transfers in flight (tests check that aborts really remove them).
  int ActiveCount() const;

 private:
  friend class HttpExchange;
  struct Impl;
  void Start(HttpExchange& exchange);
  void Abort(HttpExchange& exchange);
  void Finish(HttpExchange& exchange, HttpReply reply);

  std::unique_ptr<Impl> impl_;
  WaitQueue ended_;  // exchanges that ended, waiting for their task to resume
  HttpClient* previous_ = nullptr;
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
};

}  // namespace qf
