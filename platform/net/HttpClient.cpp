#include "platform/net/HttpClient.h"

#ifdef __EMSCRIPTEN__
#include <emscripten/fetch.h>
#else
#include <curl/curl.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/core/Log.h"
#include "platform/core/Trace.h"

namespace qf {

namespace {

using namespace std::string_view_literals;

HttpClient* gCurrent = nullptr;
HttpClient::EndTap gEndTap = nullptr;

#ifdef __EMSCRIPTEN__
// The browser's fetch for one exchange in flight. Owned by the client; the exchange points back.
// The fetch's callbacks run from the browser's event loop, between frames: they only note the
// outcome, and the client's update hands it on in frame order.
//
// A fetch in flight is never closed: this emscripten's close does not stop the browser's request,
// whose late reply would then write into the freed fetch and call back into freed memory. A
// transfer nobody waits for any more is left to end, and frees itself then.
struct Transfer {
  emscripten_fetch_t* fetch = nullptr;
  HttpExchange* exchange = nullptr;
  std::vector<std::string> headerText;
  std::vector<const char*> headerList;  // name, value, ..., nullptr: what fetch takes
  size_t cap = 0;
  uint64_t serial = 0;  // start order
  bool ended = false;
  bool orphaned = false;  // its exchange is gone: it frees itself when the fetch ends
  HttpReply reply;
};

// Lets go of a transfer: at once when its fetch has ended, else when it does.
void Release(Transfer* t) {
  t->exchange = nullptr;
  if (t->ended) delete t;
  else t->orphaned = true;
}

void FetchEnded(emscripten_fetch_t* fetch) {
  auto* t = static_cast<Transfer*>(fetch->userData);
  if (t->orphaned) {
    emscripten_fetch_close(fetch);
    delete t;
    return;
  }
  t->ended = true;
  // Status 0 is a transport failure: no connection, a timeout, or a reply the page's origin
  // rules withheld (the browser does not say which).
  if (fetch->status == 0) {
    t->reply.error = std::string("no reply (") + (fetch->statusText[0] ? fetch->statusText : "network error") + ")";
  } else if (fetch->numBytes > t->cap) {
    t->reply.error = "reply larger than " + std::to_string(t->cap) + " bytes";
  } else {
    t->reply.status = static_cast<int>(fetch->status);
    if (fetch->data && fetch->numBytes > 0) t->reply.body.assign(fetch->data, static_cast<size_t>(fetch->numBytes));
  }
  emscripten_fetch_close(fetch);
  t->fetch = nullptr;
}
#else
// libcurl's state for one exchange in flight. Owned by the client; the exchange points back.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  HttpExchange* exchange = nullptr;
  std::string reply;
  size_t cap = 0;
  bool tooLarge = false;
  char errorText[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }
};

size_t WriteReply(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (n > t->cap - t->reply.size()) {
    // Returning short makes libcurl end the transfer with a write error.
    t->tooLarge = true;
    return 0;
  }
  t->reply.append(data, n);
  return n;
}

#endif

bool HasLineBreakOrNul(std::string_view s) { return s.find_first_of("\r\n\0"sv) != s.npos; }

// Why a request must not go out, or "" when it may. Headers are checked because a CR or LF in
// one would let its text write further headers or a second request.
std::string Refusal(const HttpRequest& r) {
  if (r.method != "GET" && r.method != "POST" && r.method != "PUT") {
    return "unsupported method";
  }
  if (r.url.empty()) return "empty address";
  if (HasLineBreakOrNul(r.url)) return "line break in the address";
  for (const auto& [name, value] : r.headers) {
    if (name.empty() || name.find_first_of(":\r\n\0 \t"sv) != name.npos) {
      return "bad header name";
    }
    if (HasLineBreakOrNul(value)) return "line break in a header value";
  }
  return "";
}

#ifndef __EMSCRIPTEN__  // fetch sets its own headers
bool HasHeader(const HttpRequest& r, std::string_view wanted) {
  for (const auto& [name, value] : r.headers) {
    if (name.size() != wanted.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(name[i])) ==
             std::tolower(static_cast<unsigned char>(wanted[i]));
    }
    if (same) return true;
  }
  return false;
}
#endif

// The address as the trace shows it: the request's credential, if any, as "(hidden)".
std::string Shown(const HttpRequest& r) {
  std::string shown = r.url;
  if (!r.secret.empty()) {
    for (size_t at = shown.find(r.secret); at != std::string::npos; at = shown.find(r.secret, at)) {
      shown.replace(at, r.secret.size(), "(hidden)");
      at += 8;
    }
  }
  return shown;
}

// What a recorded answer is matched on: a replay may name the service by another origin.
std::string_view PathAndQuery(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return url;
  const size_t path = url.find_first_of("/?#", scheme + 3);
  return path == std::string_view::npos ? std::string_view() : url.substr(path);
}

#ifdef __EMSCRIPTEN__
void GlobalInit() {}
#else
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      std::fputs("fatal: libcurl failed to initialise\n", stderr);
      std::abort();
    }
    // Without the asynchronous resolver, a name lookup would stall the frame.
    if (!(curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_ASYNCHDNS)) {
      Log::Error("http: this libcurl resolves names synchronously; lookups will stall frames");
    }
  });
}
#endif

}  // namespace

// A callback-style exchange. The client owns it; the caller's HttpCall only watches it.
struct HttpCall::State {
  HttpClient* client = nullptr;
  std::unique_ptr<HttpExchange> exchange;
  std::function<void(HttpReply)> done;
};

void HttpCall::Cancel() {
  if (std::shared_ptr<State> call = call_.lock()) call->client->Cancel(*call);
  call_.reset();
}

struct HttpClient::Impl {
  Limits limits;
#ifndef __EMSCRIPTEN__
  CURLM* multi = nullptr;
#endif
  std::unordered_set<Transfer*> transfers;
  std::unordered_map<HttpCall::State*, std::shared_ptr<HttpCall::State>> calls;
  // Calls whose exchange ended, in that order; weak, so a call cancelled meanwhile is skipped.
  std::vector<std::weak_ptr<HttpCall::State>> endedCalls;
  // Replaying: the exchanges waiting for their answers, in start order, and the answers the
  // script has given since the last update.
  std::vector<HttpExchange*> replayWaiting;
  struct Recorded {
    std::string method, url;
    HttpReply reply;
  };
  std::vector<Recorded> answers;
};

HttpClient::HttpClient(Limits limits) : impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->limits = limits;
#ifndef __EMSCRIPTEN__
  impl_->multi = curl_multi_init();
  if (!impl_->multi) {
    std::fputs("fatal: curl_multi_init failed\n", stderr);
    std::abort();
  }
#endif
  previous_ = gCurrent;
  gCurrent = this;
}

HttpClient::~HttpClient() {
  // Callback calls first, while the client can still abort their transfers; none is called back.
  impl_->endedCalls.clear();
  auto calls = std::move(impl_->calls);
  calls.clear();
  for (Transfer* t : impl_->transfers) {
    t->exchange->transfer_ = nullptr;
    t->exchange->client_ = nullptr;
#ifdef __EMSCRIPTEN__
    Release(t);
#else
    curl_multi_remove_handle(impl_->multi, t->easy);
    delete t;
#endif
  }
  impl_->transfers.clear();
  for (HttpExchange* x : impl_->replayWaiting) {
    x->waitsForReplay_ = false;
    x->client_ = nullptr;
  }
  impl_->replayWaiting.clear();
  ended_.Clear();  // their tasks stay suspended until their owners destroy them
#ifndef __EMSCRIPTEN__
  curl_multi_cleanup(impl_->multi);
#endif
  if (gCurrent == this) gCurrent = previous_;
}

HttpClient& HttpClient::Current() {
  if (!gCurrent) {
    std::fputs("fatal: no HttpClient exists\n", stderr);
    std::abort();
  }
  return *gCurrent;
}

bool HttpClient::HasCurrent() { return gCurrent != nullptr; }

HttpExchange HttpClient::Send(HttpRequest request) { return HttpExchange(*this, std::move(request)); }

HttpCall HttpClient::Send(HttpRequest request, std::function<void(HttpReply)> done) {
  auto call = std::make_shared<HttpCall::State>();
  call->client = this;
  call->done = std::move(done);
  call->exchange = std::make_unique<HttpExchange>(*this, std::move(request));
  call->exchange->call_ = call.get();
  impl_->calls.emplace(call.get(), call);
  HttpCall handle(call);
  Start(*call->exchange);  // a refused request ends here; its callback still waits for Update
  return handle;
}

void HttpClient::Cancel(HttpCall::State& call) { impl_->calls.erase(&call); }

void HttpClient::DeliverEndedCalls() {
  std::vector<std::weak_ptr<HttpCall::State>> ended;
  ended.swap(impl_->endedCalls);
  for (const auto& weak : ended) {
    std::shared_ptr<HttpCall::State> call = weak.lock();
    if (!call) continue;
    // Gone from the client before the callback runs: its handle reads as done, and the callback
    // may send the next request at once.
    impl_->calls.erase(call.get());
    HttpReply reply = std::move(call->exchange->reply_);
    std::function<void(HttpReply)> done = std::move(call->done);
    call.reset();
    if (done) done(std::move(reply));
  }
}

int HttpClient::ActiveCount() const { return static_cast<int>(impl_->transfers.size()); }
int HttpClient::ReplayWaitingCount() const { return static_cast<int>(impl_->replayWaiting.size()); }

void HttpClient::SetEndTap(EndTap tap) { gEndTap = tap; }

void HttpClient::Answer(std::string method, std::string url, HttpReply reply) {
  impl_->answers.push_back({std::move(method), std::move(url), std::move(reply)});
}

void HttpClient::EndReplayed() {
  if (impl_->answers.empty()) return;
  std::vector<Impl::Recorded> answers;
  answers.swap(impl_->answers);
  for (Impl::Recorded& a : answers) {
    std::vector<HttpExchange*>& waiting = impl_->replayWaiting;
    auto it = std::find_if(waiting.begin(), waiting.end(), [&](HttpExchange* x) {
      return x->request_.method == a.method && PathAndQuery(Shown(x->request_)) == PathAndQuery(a.url);
    });
    if (it == waiting.end()) {
      Log::Error("replay: no request waits for the recorded answer to " + a.method + " " + a.url + "; left out");
      continue;
    }
    HttpExchange& x = **it;
    waiting.erase(it);
    x.waitsForReplay_ = false;
    Finish(x, std::move(a.reply), true);
  }
}

void HttpClient::Start(HttpExchange& x) {
  const HttpRequest& r = x.request_;
  if (std::string why = Refusal(r); !why.empty()) {
    Finish(x, {std::nullopt, "", "request refused: " + why});
    return;
  }
  if (replaying_) {
    x.waitsForReplay_ = true;
    impl_->replayWaiting.push_back(&x);
    return;
  }
  auto t = std::make_unique<Transfer>();
  t->exchange = &x;
  t->cap = impl_->limits.maxReplyBytes;
#ifdef __EMSCRIPTEN__
  // As libcurl is told on the desktop: HTTP and HTTPS only (a page would also fetch data: or
  // blob: addresses, and resolve a relative one against itself).
  if (r.url.rfind("http://", 0) != 0 && r.url.rfind("https://", 0) != 0) {
    Finish(x, {std::nullopt, "", "request refused: not an http or https address"});
    return;
  }
  emscripten_fetch_attr_t attr;
  emscripten_fetch_attr_init(&attr);
  std::snprintf(attr.requestMethod, sizeof attr.requestMethod, "%s", r.method.c_str());
  attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
  attr.timeoutMSecs = static_cast<unsigned long>(impl_->limits.totalTimeoutMs);
  attr.onsuccess = FetchEnded;
  attr.onerror = FetchEnded;
  attr.userData = t.get();
  static uint64_t started = 0;
  t->serial = ++started;
  for (const auto& [name, value] : r.headers) {
    t->headerText.push_back(name);
    t->headerText.push_back(value);
  }
  for (const std::string& text : t->headerText) t->headerList.push_back(text.c_str());
  t->headerList.push_back(nullptr);
  attr.requestHeaders = t->headerList.data();
  if (r.method != "GET") {
    // The body stays in the exchange, which outlives the transfer (its destruction aborts it).
    attr.requestData = r.body.data();
    attr.requestDataSize = r.body.size();
  }
  t->fetch = emscripten_fetch(&attr, r.url.c_str());
  if (t->ended) t->fetch = nullptr;  // it failed at once, and FetchEnded has closed it already
  if (!t->fetch && !t->ended) {
    Finish(x, {std::nullopt, "", "the browser refused the request"});
    return;
  }
  x.transfer_ = t.get();
  impl_->transfers.insert(t.release());
}
#else
  t->easy = curl_easy_init();
  if (!t->easy) {
    Finish(x, {std::nullopt, "", "curl_easy_init failed"});
    return;
  }
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);  // timeouts must not raise signals in a game
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, impl_->limits.connectTimeoutMs);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, impl_->limits.totalTimeoutMs);
  // Refuses early when the announced length is already too big; WriteReply catches the rest.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t->cap));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &WriteReply);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText);
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(e, CURLOPT_USERAGENT, "quadfit");

  if (r.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    // The body stays in the exchange, which outlives the transfer (its destruction aborts it).
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
    if (r.method == "PUT") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PUT");
    // No 100-continue round trip, and no form type unless the caller names one.
    t->headers = curl_slist_append(t->headers, "Expect:");
    if (!HasHeader(r, "Content-Type")) t->headers = curl_slist_append(t->headers, "Content-Type:");
  }
  for (const auto& [name, value] : r.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t->headers = curl_slist_append(t->headers, line.c_str());
  }
  if (t->headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);

  if (CURLMcode mc = curl_multi_add_handle(impl_->multi, e); mc != CURLM_OK) {
    Finish(x, {std::nullopt, "", std::string("curl_multi_add_handle: ") + curl_multi_strerror(mc)});
    return;
  }
  x.transfer_ = t.get();
  impl_->transfers.insert(t.release());
}
#endif

void HttpClient::Abort(HttpExchange& x) {
  if (x.waitsForReplay_) {
    std::erase(impl_->replayWaiting, &x);
    x.waitsForReplay_ = false;
  }
  auto* t = static_cast<Transfer*>(x.transfer_);
  x.transfer_ = nullptr;
  if (!t) return;
  impl_->transfers.erase(t);
#ifdef __EMSCRIPTEN__
  Release(t);
#else
  curl_multi_remove_handle(impl_->multi, t->easy);
  delete t;
#endif
}

void HttpClient::Finish(HttpExchange& x, HttpReply reply, bool answered) {
  const HttpRequest& r = x.request_;
  const std::string shown = Shown(r);
  if (answered && gEndTap) gEndTap(r, shown, reply);
  Trace::Fields fields = {{"method", r.method}, {"url", shown}, {"status", nullptr}};
  if (reply.status) {
    fields["status"] = *reply.status;
  } else {
    Log::Error("http: " + r.method + " " + shown + " failed: " + reply.error);
  }
  Trace::Emit("http", fields);
  x.reply_ = std::move(reply);
  if (!x.call_) {
    ended_.PushBack(x.node_);
  } else if (auto it = impl_->calls.find(x.call_); it != impl_->calls.end()) {
    impl_->endedCalls.push_back(it->second);
  }
}

void HttpClient::Update() {
  EndReplayed();
#ifdef __EMSCRIPTEN__
  // In the order they were started, so that what ended together is handed on alike every run.
  std::vector<Transfer*> ended;
  for (Transfer* t : impl_->transfers) {
    if (t->ended) ended.push_back(t);
  }
  std::sort(ended.begin(), ended.end(), [](const Transfer* a, const Transfer* b) { return a->serial < b->serial; });
  for (Transfer* t : ended) {
    HttpExchange& x = *t->exchange;
    HttpReply reply = std::move(t->reply);
    impl_->transfers.erase(t);
    delete t;
    x.transfer_ = nullptr;
    Finish(x, std::move(reply), true);
  }
#else
  if (!impl_->transfers.empty()) {
    int running = 0;
    curl_multi_perform(impl_->multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(impl_->multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      // The message dies with the handle's removal: read it first.
      CURL* e = msg->easy_handle;
      CURLcode result = msg->data.result;
      Transfer* t = nullptr;
      curl_easy_getinfo(e, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
      HttpReply reply;
      if (t->tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        reply.error = "reply larger than " + std::to_string(t->cap) + " bytes";
      } else if (result != CURLE_OK) {
        reply.error = curl_easy_strerror(result);
        if (t->errorText[0]) reply.error += std::string(" (") + t->errorText + ")";
      } else {
        long code = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
        reply.status = static_cast<int>(code);
        reply.body = std::move(t->reply);
      }
      HttpExchange& x = *t->exchange;
      curl_multi_remove_handle(impl_->multi, e);
      impl_->transfers.erase(t);
      delete t;
      x.transfer_ = nullptr;
      Finish(x, std::move(reply), true);
    }
  }
#endif
  // Resumed tasks may send again or destroy other waiting tasks; the queue copes with both.
  ended_.ResumeAll();
  DeliverEndedCalls();
}

HttpExchange::HttpExchange(HttpClient& client, HttpRequest request)
    : client_(&client), request_(std::move(request)) {}

HttpExchange::~HttpExchange() {
  if ((transfer_ || waitsForReplay_) && client_) client_->Abort(*this);
}

void HttpExchange::await_suspend(FrameTask::Handle h) {
  node_.handle = h;
  client_->Start(*this);
}

}  // namespace qf
