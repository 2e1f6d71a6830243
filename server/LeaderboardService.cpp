#include "server/LeaderboardService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/core/CharConv.h"
#include "profile/DailyCourse.h"

namespace qf::leaderboard {

namespace {

constexpr const char* kJson = "application/json";

std::string Dump(const nlohmann::ordered_json& j) {
  // Names are checked UTF-8 on the way in; replace is only a guard against a hand-edited file.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

const std::string kUsers = "/users";

const char* StatusText(int status) {
  switch (status) {
    case 404: return "no such resource";
    case 405: return "method not allowed";
    case 413: return "the body is too large";
    case 414: return "the address is too long";
    case 415: return "the body's encoding is not supported";
    case 431: return "the request line and headers are too large";
    case 500: return "internal error";
    case 503: return "busy";
    default: return status < 500 ? "bad request" : "server error";
  }
}
const std::string kUsersPrefix = "/users/";
// The page holding a player's row: /users/around/PUBLICID.
const std::string kAroundPrefix = "/users/around/";
const std::string kHealth = "/healthz";
const std::string kMetrics = "/metrics";

bool IsUserPath(const std::string& path) {
  return path.size() > kUsersPrefix.size() && path.compare(0, kUsersPrefix.size(), kUsersPrefix) == 0;
}

const std::string kRunSuffix = "/run";

const std::string kDailySuffix = "/daily";

// "/users/{key}{suffix}": the key, or empty when `path` is not one.
std::string_view KeyBefore(const std::string& path, const std::string& suffix) {
  if (!IsUserPath(path) || path.size() <= kUsersPrefix.size() + suffix.size() ||
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return {};
  }
  std::string_view key =
      std::string_view(path).substr(kUsersPrefix.size(), path.size() - kUsersPrefix.size() - suffix.size());
  return key.find('/') == std::string_view::npos ? key : std::string_view();
}

// "/users/{key}/run": the key, or empty when `path` is not one.
std::string_view RunKey(const std::string& path) { return KeyBefore(path, kRunSuffix); }
// "/users/{key}/daily": a daily run for the day's board.
std::string_view DailyKey(const std::string& path) { return KeyBefore(path, kDailySuffix); }

// The daily course's boards: GET /daily?day=YYYY-MM-DD[&pageNumber=N] and the page holding a
// player's row, GET /daily/around/PUBLICID?day=YYYY-MM-DD.
const std::string kDaily = "/daily";
const std::string kDailyAroundPrefix = "/daily/around/";

// When this worker routed the request it is answering: the library hands a request to one worker
// from routing to its log line, and answers some (a bad request line) without routing them.
thread_local std::optional<std::chrono::steady_clock::time_point> routedAt;
constexpr const char* kIdempotencyKey = "Idempotency-Key";

// A repeat under an idempotency key answers the record's secret key, so the idempotency key is a
// credential too: at least 32 characters, as long as the 128 random bits a client should use.
bool IsIdempotencyKey(std::string_view key) {
  if (key.size() < 32 || key.size() > 64) return false;
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A client that sent something refused loses its connection: whatever it sent after (the unread
// rest of a body, a request hidden behind it) is never taken for a further request. The library
// would keep the connection open after any answer; it is closed once the answer is written (see
// Finish).
void CloseAfterRefusal(const httplib::Request&, httplib::Response& res) {
  if (res.status >= 400) res.set_header("Connection", "close");
}

// The value of a request's last `name` header, whole, or none: the library's own getter ends a
// value at a NUL, and it decodes a "%00" in a header into one, so a client could end the value
// before what a proxy appended to it.
const std::string* LastHeader(const httplib::Request& req, const std::string& name) {
  auto [first, end] = req.headers.equal_range(name);
  return first == end ? nullptr : &std::prev(end)->second;
}

}  // namespace

std::string CanonicalAddress(std::string_view address) {
  const std::string text(address);
  char out[INET6_ADDRSTRLEN] = "";
  in_addr a4{};
  if (inet_pton(AF_INET, text.c_str(), &a4) == 1) return inet_ntop(AF_INET, &a4, out, sizeof out) ? out : "";
  in6_addr a6{};
  if (inet_pton(AF_INET6, text.c_str(), &a6) != 1) return {};
  // An IPv4 peer of a dual-stack socket.
  if (IN6_IS_ADDR_V4MAPPED(&a6)) return inet_ntop(AF_INET, a6.s6_addr + 12, out, sizeof out) ? out : "";
  return inet_ntop(AF_INET6, &a6, out, sizeof out) ? out : "";
}

// The library reads and answers the requests; the guard holds the connections between them and
// hands over one whole request at a time (see ConnectionGuard).
class GuardedServer : public httplib::Server {
 public:
  std::function<void(int fd)> adopt;
  bool ServeOne(httplib::Stream& stream, bool closeAfter) {
    bool closed = false;
    bool written = process_request(stream, closeAfter, closed, {});
    return written && !closed && !closeAfter;
  }

 private:
  // Called for each accepted connection: the library would read it on this worker until it closes.
  bool process_and_close_socket(socket_t sock) override {
    adopt(sock);
    return true;
  }
};

void SetError(httplib::Response& res, int status, std::string_view message) {
  res.status = status;

  res.set_content(Dump({{"error", message}}), kJson);
}

LeaderboardService::LeaderboardService(LeaderboardStore& store, ServiceConfig config)
    : store_(store),
      config_(std::move(config)),
      limiter_(config_.createLimit, config_.updateLimit, config_.readLimit),
      trustedProxy_(CanonicalAddress(config_.trustedProxy)),
      server_(std::make_unique<GuardedServer>()) {
  // Our own router behind one catch-all pattern per method, so that a known path with the wrong
  // method answers 405 rather than 404. Methods that may carry a body get it through a reader,
  // which lets us stop a chunked or length-less body at the limit: the library would read those
  // whole.
  auto route = [this](const httplib::Request& req, httplib::Response& res) { Route(req, res, {}); };
  auto withBody = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    RouteWithBody(req, res, read);
  };
  server_->Get(".*", route);
  server_->Post(".*", withBody);
  server_->Put(".*", withBody);
  server_->Patch(".*", withBody);
  server_->Delete(".*", withBody);
  server_->Options(".*", route);

  server_->set_payload_max_length(std::max(config_.maxBodyBytes, kMaxRunBytes));
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    routedAt = std::chrono::steady_clock::now();
    if (CrossOrigin(req, res)) {
      CloseAfterRefusal(req, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    auto checked = CheckBody(req, res);
    if (checked == httplib::Server::HandlerResponse::Unhandled) checked = CheckRate(req, res);
    if (checked == httplib::Server::HandlerResponse::Handled) CloseAfterRefusal(req, res);
    return checked;
  });
  server_->set_post_routing_handler(
      [](const httplib::Request& req, httplib::Response& res) { CloseAfterRefusal(req, res); });
  // Errors that the library answers itself (bad request lines, unknown methods, a body over the
  // limit) get the same JSON form as ours.
  server_->set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        SetError(res, res.status, StatusText(res.status));
        return httplib::Server::HandlerResponse::Handled;
      }));
  server_->set_exception_handler(
      [this](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown";
        try {
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        Log("error: a handler threw: " + Printable(what));
        SetError(res, 500, "internal error");
      });
  server_->set_logger([this](const httplib::Request& req, const httplib::Response& res) { Finish(req, res); });
  // Connections are kept alive (a new connection per request costs more than the request); the
  // library names these in its Keep-Alive header, and the guard holds them to it.
  server_->set_keep_alive_max_count(config_.keepAliveRequests);
  server_->set_keep_alive_timeout(config_.keepAliveSeconds);
  GuardLimits limits;
  limits.maxConnections = config_.maxConnections;
  limits.maxPerAddress = config_.maxConnectionsPerAddress;
  limits.idleSeconds = config_.keepAliveSeconds;
  limits.requestSeconds = config_.requestSeconds;
  limits.maxHeadBytes = config_.maxHeadBytes;
  limits.maxBodyBytes = config_.maxBodyBytes;
  limits.bodyLimit = [this](std::string_view target) { return BodyLimit(target); };
  limits.workers = config_.workers;
  limits.unboundedAddress = trustedProxy_;
  guard_ = std::make_unique<ConnectionGuard>(
      limits, config_.keepAliveRequests,
      [this](httplib::Stream& stream, bool closeAfter) { return server_->ServeOne(stream, closeAfter); },
      [this](std::string_view line) { Log(line); });
  server_->adopt = [this](int fd) { guard_->Adopt(fd); };
  if (!config_.webRoot.empty()) {
    std::string error;
    files_ = StaticFiles::Open(config_.webRoot, error);
    if (!files_) Log("error: " + error + "; no files are served");
  }
  // The library's own workers only pass accepted connections on.
  server_->new_task_queue = [] { return new httplib::ThreadPool(2); };
  // The library's default options add SO_REUSEPORT, with which a second server on the same port
  // binds without an error and takes part of the traffic. SO_REUSEADDR alone still lets a
  // restart bind over connections in TIME_WAIT but not over a listening socket.
  server_->set_socket_options([this](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listenSocket_ = sock;
  });
}

int LeaderboardService::Bind(const std::string& host, int port, std::string& error) {
  listenSocket_ = -1;
  errno = 0;
  int bound = port == 0 ? server_->bind_to_any_port(host) : (server_->bind_to_port(host, port) ? port : -1);
  if (bound < 0) {
    int e = errno;
    error = "cannot listen on " + host + ":" + std::to_string(port) + ": " +
            (e == EADDRINUSE ? std::string("the address is already in use (is another server running on it?)")
             : e != 0         ? std::string(std::strerror(e))
                              : std::string("no usable address"));
    return -1;
  }
  // The library listens with a backlog of 5, which overflows in a burst of connections; listen
  // again on the same socket to raise it.
  if (listenSocket_ < 0 || ::listen(listenSocket_, config_.listenBacklog) != 0) {
    Log(std::string("warning: the listen backlog stays at the library's default: ") + std::strerror(errno));
  }
  return bound;
}

LeaderboardService::~LeaderboardService() { guard_->Stop(); }

bool LeaderboardService::Run() {
  guard_->Start();
  runActive_ = true;
  bool served = stopRequested_ || server_->listen_after_bind();
  runActive_ = false;
  // Every request handed over is answered before this returns.
  guard_->Stop();
  return served;
}

void LeaderboardService::Stop() {
  stopRequested_ = true;
  // Either Run sees the request before it serves, or it is serving (or has given up) soon.
  while (runActive_ && !server_->is_running()) std::this_thread::yield();
  server_->stop();
}

std::string LeaderboardService::Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string LeaderboardService::LoggedTarget(const httplib::Request& req) {
  // A user's address carries its key: never write it down, whatever the method. A request line
  // the library refused (an unknown method) has no path of its own: its target's stands in.
  const std::string path =
      req.path.empty() ? httplib::detail::decode_url(req.target.substr(0, req.target.find('?')), false) : req.path;
  if (!RunKey(path).empty()) return kUsersPrefix + "{key}" + kRunSuffix;
  if (!DailyKey(path).empty()) return kUsersPrefix + "{key}" + kDailySuffix;
  if (path.rfind(kDailyAroundPrefix, 0) == 0) return kDailyAroundPrefix + "{id}";
  // A public identifier is public, but one hand typed in its place may be a key.
  if (path.rfind(kAroundPrefix, 0) == 0) return kAroundPrefix + "{id}";
  if (IsUserPath(path)) return kUsersPrefix + "{key}";
  // The target as sent (still percent-encoded).
  return req.target;
}

void LeaderboardService::Finish(const httplib::Request& req, const httplib::Response& res) {
  std::optional<double> seconds;
  if (routedAt) seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - *routedAt).count();
  routedAt.reset();
  // Fixed label sets: what a client sends never becomes a label.
  const std::string& p = req.path;
  std::string_view route = p == kUsers || p == kHealth || p == kMetrics ? std::string_view(p)
                           : !RunKey(p).empty()                         ? std::string_view("/users/{key}/run")
                           : !DailyKey(p).empty()                       ? std::string_view("/users/{key}/daily")
                           : p == kDaily                                ? std::string_view("/daily")
                           : p.rfind(kDailyAroundPrefix, 0) == 0        ? std::string_view("/daily/around/{id}")
                           : p.rfind(kAroundPrefix, 0) == 0             ? std::string_view("/users/around/{id}")
                           : IsUserPath(p)                              ? std::string_view("/users/{key}")
                                                                        : std::string_view("other");
  std::string_view method = "other";
  for (std::string_view m : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    if (req.method == m) method = m;
  }
  metrics_.CountRequest(route, method, res.status, seconds);
  // The answer is written by now; what follows a refusal is not read (see CloseAfterRefusal).
  if (res.status >= 400 || res.get_header_value("Connection") == "close") ConnectionGuard::CloseCurrent();
  char took[32] = "-";
  if (seconds) std::snprintf(took, sizeof took, "%.3fms", *seconds * 1000);
  const std::string client = ClientAddress(req);
  // A method the library does not know is shown as its label: in a request line it could not
  // read, the "method" may be anything, a record's address with its key too.
  Log((client.empty() ? "-" : Printable(client)) + " " + std::string(method) + " " + Printable(LoggedTarget(req)) +
      " " + std::to_string(res.status) + " " + std::to_string(res.body.size()) + " " + took);
}

void LeaderboardService::Log(std::string_view line) {
  if (config_.log) {
    config_.log(line);
    return;
  }
  static std::mutex m;
  std::lock_guard lock(m);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

httplib::Server::HandlerResponse LeaderboardService::CheckBody(const httplib::Request& req,
                                                               httplib::Response& res) {
  using R = httplib::Server::HandlerResponse;
  // The head's size is held by the guard, which gathered it (431). A body is read up to the
  // limit however it comes (see RouteWithBody). A length and a chunked coding at once, or a
  // coding other than chunked, could be framed one way here and another by a proxy in front:
  // refused.
  if (req.has_header("Transfer-Encoding")) {
    if (req.get_header_value_count("Transfer-Encoding") != 1 || req.has_header("Content-Length") ||
        strcasecmp(req.get_header_value("Transfer-Encoding").c_str(), "chunked") != 0) {
      SetError(res, 400, "Transfer-Encoding must be chunked alone, without a Content-Length");
      return R::Handled;
    }
  }
  // The library reads no body for these, so one would be taken for the next request.
  bool bodyMethod = req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE";
  if (!bodyMethod && (req.has_header("Transfer-Encoding") ||
                      (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0"))) {
    SetError(res, 400, "a " + req.method + " request carries no body");
    return R::Handled;
  }
  // The library would hand a form body to a reader we do not give it.
  if (req.get_header_value("Content-Type").rfind("multipart/form-data", 0) == 0) {
    SetError(res, 415, "the body must be JSON");
    return R::Handled;
  }
  // Answered before its body is read: it would be read only to be thrown away.
  if (!config_.verifier && req.method == "PUT" && (!RunKey(req.path).empty() || !DailyKey(req.path).empty())) {
    SetError(res, 501, "this board does not check runs");
    return R::Handled;
  }
  if (!req.has_header("Content-Length")) {
    // With neither a length nor a chunked coding a request has no body, whatever follows its
    // head (the library would read on to the end of the connection, and a client that closes
    // its side gets no answer). For a method that needs one that is a refusal; the bytes after
    // the head are never read, as a refusal closes the connection.
    bool needsBody = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
    if (!needsBody || req.has_header("Transfer-Encoding")) return R::Unhandled;
    SetError(res, 411, "a body must come with a Content-Length or be chunked");
    return R::Handled;
  }
  const std::string value = req.get_header_value("Content-Length");
  const std::optional<size_t> length = qf::ParseWhole<size_t>(value);
  if (!length || req.get_header_value_count("Content-Length") != 1) {
    SetError(res, 400, "bad Content-Length");
    return R::Handled;
  }
  if (*length > BodyLimit(req.target)) {
    SetError(res, 413, "the body is over " + std::to_string(BodyLimit(req.target)) + " bytes");
    return R::Handled;
  }
  return R::Unhandled;
}

httplib::Server::HandlerResponse LeaderboardService::CheckRate(const httplib::Request& req,
                                                               httplib::Response& res) {
  using R = httplib::Server::HandlerResponse;
  const std::string& path = req.path;
  RateLimiter::Kind kind;
  if (path == kUsers && req.method == "POST") {
    kind = RateLimiter::Kind::Create;
  } else if (req.method == "PUT" && IsUserPath(path)) {
    kind = RateLimiter::Kind::Update;
  } else if ((req.method == "GET" || req.method == "HEAD") &&
             (path == kUsers || !RunKey(path).empty() || path == kDaily || path.rfind(kDailyAroundPrefix, 0) == 0)) {
    kind = RateLimiter::Kind::Read;
  } else {
    return R::Unhandled;
  }
  int wait = limiter_.Take(kind, ClientAddress(req));
  if (wait == 0) return R::Unhandled;
  res.set_header("Retry-After", std::to_string(wait));
  const char* what = kind == RateLimiter::Kind::Create   ? "creates"
                     : kind == RateLimiter::Kind::Update ? "updates"
                                                         : "reads";
  SetError(res, 429, std::string("too many ") + what + " from this address; retry in " + std::to_string(wait) + " s");
  return R::Handled;
}

std::string LeaderboardService::ClientAddress(const httplib::Request& req) const {
  if (trustedProxy_.empty() || CanonicalAddress(req.remote_addr) != trustedProxy_) return req.remote_addr;
  // Only the last entry: the earlier ones are whatever the client wrote.
  const std::string* forwarded = LastHeader(req, "X-Forwarded-For");
  if (!forwarded) return req.remote_addr;
  const std::string& value = *forwarded;
  size_t comma = value.rfind(',');
  std::string_view last = std::string_view(value).substr(comma == std::string::npos ? 0 : comma + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  std::string client = CanonicalAddress(last);
  // A proxy that wrote something other than an address is counted as itself.
  return client.empty() ? req.remote_addr : client;
}

void LeaderboardService::RouteWithBody(const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& read) {
  // Without a length or a chunked coding there is no body (see CheckBody).
  if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) return Route(req, res, {});
  std::string body;
  bool over = false;
  const size_t limit = BodyLimit(req.target);
  bool complete = read([&](const char* data, size_t size) {
    if (size > limit - body.size()) {
      over = true;
      return false;
    }
    body.append(data, size);
    return true;
  });
  if (over) return SetError(res, 413, "the body is over " + std::to_string(limit) + " bytes");
  if (!complete) return SetError(res, 400, "the body could not be read");
  Route(req, res, body);
}

void LeaderboardService::Route(const httplib::Request& req, httplib::Response& res, const std::string& body) {
  const std::string& path = req.path;
  if (path == kHealth || path == kMetrics) {
    if (config_.statusOnAdminOnly) return SetError(res, 404, "no such resource");
    if (req.method != "GET" && req.method != "HEAD") {
      res.set_header("Allow", "GET, HEAD");
      return SetError(res, 405, "method not allowed on " + path);
    }
    return path == kHealth ? Health(res) : MetricsPage(res);
  }
  if (path == kUsers) {
    if (req.method == "GET" || req.method == "HEAD") return ReadPage(req, res);
    if (req.method == "POST") return CreateUser(req, res, body);
    res.set_header("Allow", "GET, HEAD, POST");
    return SetError(res, 405, "method not allowed on /users");
  }
  if (path.rfind(kAroundPrefix, 0) == 0 && path.size() > kAroundPrefix.size() &&
      path.find('/', kAroundPrefix.size()) == std::string::npos) {
    if (req.method == "GET" || req.method == "HEAD") {
      return AroundPage(req, res, std::string_view(path).substr(kAroundPrefix.size()));
    }
    res.set_header("Allow", "GET, HEAD");
    return SetError(res, 405, "method not allowed on a player's page");
  }
  if (path == kDaily || (path.rfind(kDailyAroundPrefix, 0) == 0 && path.size() > kDailyAroundPrefix.size() &&
                         path.find('/', kDailyAroundPrefix.size()) == std::string::npos)) {
    if (req.method == "GET" || req.method == "HEAD") {
      return DailyPage(req, res,
                       path == kDaily ? std::string_view() : std::string_view(path).substr(kDailyAroundPrefix.size()));
    }
    res.set_header("Allow", "GET, HEAD");
    return SetError(res, 405, "method not allowed on a daily board");
  }
  if (std::string_view key = DailyKey(path); !key.empty()) {
    if (req.method == "PUT") return TakeRun(res, key, body, ClientAddress(req), true);
    res.set_header("Allow", "PUT");
    return SetError(res, 405, "method not allowed on a user's daily run");
  }
  if (std::string_view key = RunKey(path); !key.empty()) {
    if (req.method == "PUT") return TakeRun(res, key, body, ClientAddress(req));
    // Read by its public identifier: the same place, sent the record's key, answers nothing.
    if (req.method == "GET" || req.method == "HEAD") return ServeRun(req, res, key);
    res.set_header("Allow", "GET, HEAD, PUT");
    return SetError(res, 405, "method not allowed on a user's run");
  }
  if (IsUserPath(path) && path.find('/', kUsersPrefix.size()) == std::string::npos) {
    if (req.method == "PUT") return UpdateUser(res, std::string_view(path).substr(kUsersPrefix.size()), body);
    res.set_header("Allow", "PUT");
    return SetError(res, 405, "method not allowed on a user");
  }
  if ((req.method == "GET" || req.method == "HEAD") && ServeFile(req, res)) return;
  SetError(res, 404, "no such resource");
}

namespace {

// Names the file's content: its size and change time (the same for each of its compressed copies,
// which are sent by the same name).
std::string EntityTag(const StaticFiles::File& f) {
  char tag[64];
  std::snprintf(tag, sizeof tag, "\"%zx-%llx\"", f.size, static_cast<unsigned long long>(f.modifiedNs));
  return tag;
}

std::string HttpDate(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

std::optional<int64_t> ParseHttpDate(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end) return std::nullopt;
  return static_cast<int64_t>(timegm(&tm));
}

// If-None-Match decides when it is there; If-Modified-Since only without it.
bool NotModified(const httplib::Request& req, const std::string& tag, int64_t modified) {
  if (req.has_header("If-None-Match")) {
    // "*", or the tag among those listed (weak or not: the same content for this purpose).
    const std::string list = req.get_header_value("If-None-Match");
    const size_t first = list.find_first_not_of(" \t");
    return (first != std::string::npos && list[first] == '*') || list.find(tag) != std::string::npos;
  }
  if (!req.has_header("If-Modified-Since")) return false;
  std::optional<int64_t> since = ParseHttpDate(req.get_header_value("If-Modified-Since"));
  return since && modified <= *since;
}

}  // namespace

bool LeaderboardService::ServeFile(const httplib::Request& req, httplib::Response& res) {
  if (!files_) return false;
  std::optional<StaticFiles::File> file = files_->Find(req.path);
  if (!file) return false;
  // The build's names stay the same from one build to the next: a browser keeps each file but
  // asks again every time, and an unchanged one costs a 304.
  res.set_header("Cache-Control", "no-cache");
  res.set_header("Vary", "Accept-Encoding");
  const std::string tag = EntityTag(*file);
  res.set_header("ETag", tag);
  res.set_header("Last-Modified", HttpDate(file->modifiedNs / 1'000'000'000));
  if (NotModified(req, tag, file->modifiedNs / 1'000'000'000)) {
    close(file->fd);
    res.status = 304;
    return true;
  }
  if (std::optional<StaticFiles::File> packed = files_->Compressed(*file, req.get_header_value("Accept-Encoding"))) {
    close(file->fd);
    file = std::move(packed);
    res.set_header("Content-Encoding", file->encoding);
  }
  res.status = 200;
  if (file->size == 0) {
    close(file->fd);
    res.set_content("", file->contentType);
    return true;
  }
  // Read as it is sent (a .data file can be large), and closed with the answer.
  const int fd = file->fd;
  res.set_content_provider(
      file->size, file->contentType,
      [fd](size_t offset, size_t length, httplib::DataSink& sink) {
        char buffer[65536];
        ssize_t got = pread(fd, buffer, std::min(length, sizeof buffer), static_cast<off_t>(offset));
        if (got <= 0) return false;
        return sink.write(buffer, static_cast<size_t>(got));
      },
      [fd](bool) { close(fd); });
  return true;
}

bool LeaderboardService::CrossOrigin(const httplib::Request& req, httplib::Response& res) {
  if (config_.allowedOrigins.empty() || !req.has_header("Origin")) return false;
  res.set_header("Vary", "Origin");
  const std::string origin = *LastHeader(req, "Origin");
  const bool allowed = req.get_header_value_count("Origin") == 1 &&
                       std::find(config_.allowedOrigins.begin(), config_.allowedOrigins.end(), origin) !=
                           config_.allowedOrigins.end();
  if (allowed) {
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Access-Control-Expose-Headers", "Retry-After");
  }
  if (req.method != "OPTIONS" || !req.has_header("Access-Control-Request-Method")) return false;
  if (!allowed) {
    SetError(res, 403, "cross-origin requests from this origin are not allowed");
    return true;
  }
  res.status = 204;
  res.set_header("Access-Control-Allow-Methods", "GET, HEAD, POST, PUT");
  res.set_header("Access-Control-Allow-Headers", "Content-Type, Idempotency-Key");
  res.set_header("Access-Control-Max-Age", "600");
  return true;
}

void LeaderboardService::CreateUser(const httplib::Request& req, httplib::Response& res, const std::string& body) {
  std::string error;
  std::optional<UserInput> in = ParseUserBody(body, error);
  if (!in) return SetError(res, 400, error);
  // A client that may send a create twice (its first reply lost) names it with a key of its own.
  std::string key;
  if (req.has_header(kIdempotencyKey)) {
    key = req.get_header_value(kIdempotencyKey);
    if (req.get_header_value_count(kIdempotencyKey) != 1 || !IsIdempotencyKey(key)) {
      return SetError(res, 400, "Idempotency-Key must be 32 to 64 letters, digits, '-' or '_'");
    }
  }
  UserRecord user;
  StoreStatus stored = key.empty() ? store_.Create(*in, user) : store_.CreateOnce(key, *in, user);
  if (stored != StoreStatus::Ok) {
    metrics_.CountDatabaseError();
    return SetError(res, 500, "could not store the record");
  }
  // The key goes to its owner in this body only; no Location header, where it would be one more
  // copy for proxies to log.
  res.status = 201;
  res.set_content(Dump(ToOwnerJson(user)), kJson);
}

void LeaderboardService::UpdateUser(httplib::Response& res, std::string_view key, const std::string& body) {
  // The body is checked first, so a bad body is 400 whatever the address.
  std::string error;
  std::optional<UserInput> in = ParseUserBody(body, error);
  if (!in) return SetError(res, 400, error);
  // A wrong key, a public identifier and a key whose record is gone all answer 404: the store
  // keeps only hashes, so it cannot tell them apart, and the game answers a 404 with a fresh
  // create, which is right for a key that names nothing. No record key has another form (a
  // public identifier is shorter), so those need no look-up.
  if (!IsUserId(key)) return SetError(res, 404, "no such user");
  UserRecord user;
  switch (store_.Update(key, *in, user)) {
    case StoreStatus::Ok: break;
    case StoreStatus::NotFound: return SetError(res, 404, "no such user");
    case StoreStatus::Failed:
      metrics_.CountDatabaseError();
      return SetError(res, 500, "could not store the record");
  }
  res.status = 200;
  res.set_content(Dump(ToOwnerJson(user)), kJson);
}

size_t LeaderboardService::BodyLimit(std::string_view target) const {
  // By the target as sent, as the guard reads it too: both hold a request to the same limit.
  const std::string path(target.substr(0, target.find('?')));
  return config_.verifier && (!RunKey(path).empty() || !DailyKey(path).empty()) ? kMaxRunBytes : config_.maxBodyBytes;
}

void LeaderboardService::TakeRun(httplib::Response& res, std::string_view key, const std::string& body,
                                 const std::string& client, bool daily) {
  if (!config_.verifier) return SetError(res, 501, "this board does not check runs");
  RunVerifier::Answer a = config_.verifier->Accept(std::string(key), body, client, daily);
  res.status = a.status;
  if (a.status == 503) res.set_header("Retry-After", "60");
  res.set_content(a.json, kJson);
}

void LeaderboardService::ServeRun(const httplib::Request& req, httplib::Response& res, std::string_view publicId) {
  // A record's key has another form: it is never looked up here, so it can never be answered.
  const bool publicForm = publicId.size() == 16 && std::all_of(publicId.begin(), publicId.end(), [](char c) {
                            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                          });
  KeptRun run;
  switch (publicForm ? store_.ReadRun(publicId, run) : StoreStatus::NotFound) {
    case StoreStatus::Ok: break;
    case StoreStatus::NotFound: return SetError(res, 404, "no verified run is kept for this player's score");
    case StoreStatus::Failed: metrics_.CountDatabaseError(); return SetError(res, 500, "could not read the run");
  }
  // The recording changes when the record's next score is verified: a cache asks again every time
  // and an unchanged one costs a 304.
  const std::string tag = "\"" + run.tag + "\"";
  res.set_header("Cache-Control", "public, no-cache");
  res.set_header("ETag", tag);
  res.set_header("X-Content-Type-Options", "nosniff");
  if (req.has_header("If-None-Match")) {
    const std::string list = req.get_header_value("If-None-Match");
    const size_t first = list.find_first_not_of(" \t");
    if ((first != std::string::npos && list[first] == '*') || list.find(tag) != std::string::npos) {
      res.status = 304;
      return;
    }
  }
  res.status = 200;
  res.set_content(std::move(run.recording), "text/plain; charset=utf-8");
}

void LeaderboardService::Health(httplib::Response& res) {
  if (!store_.Healthy()) {
    metrics_.CountDatabaseError();
    return SetError(res, 503, "the database cannot be read");
  }
  res.status = 200;
  res.set_content(R"({"status":"ok"})", kJson);
}

void LeaderboardService::MetricsPage(httplib::Response& res) {
  res.status = 200;
  std::string page = metrics_.Render();
  page += "# HELP quadfit_connections_open Client connections open now.\n";
  page += "# TYPE quadfit_connections_open gauge\n";
  page += "quadfit_connections_open " + std::to_string(guard_->Open()) + "\n";
  page += "# HELP quadfit_connections_refused_total Connections refused over a bound (answered 503).\n";
  page += "# TYPE quadfit_connections_refused_total counter\n";
  page += "quadfit_connections_refused_total " + std::to_string(guard_->Refused()) + "\n";
  page += "# HELP quadfit_requests_cut_off_total Requests not whole in time (answered 408 and closed).\n";
  page += "# TYPE quadfit_requests_cut_off_total counter\n";
  page += "quadfit_requests_cut_off_total " + std::to_string(guard_->CutOff()) + "\n";
  page += "# HELP quadfit_requests_too_large_total Requests refused unread for a head or body over its limit.\n";
  page += "# TYPE quadfit_requests_too_large_total counter\n";
  page += "quadfit_requests_too_large_total " + std::to_string(guard_->TooLarge()) + "\n";
  if (config_.verifier) page += config_.verifier->RenderMetrics();
  res.set_content(page, "text/plain; version=0.0.4; charset=utf-8");
}

std::optional<LeaderboardService::BoardQuery> LeaderboardService::ParseBoard(const httplib::Request& req,
                                                                             httplib::Response& res) const {
  BoardQuery board;
  // With --require-verified, an unverified score is never listed, whatever the query says.
  board.verifiedOnly = config_.requireVerified;
  if (req.has_param("verified")) {
    const std::string v = req.get_param_value("verified");
    if (req.get_param_value_count("verified") != 1 || (v != "0" && v != "1")) {
      SetError(res, 400, "verified must be 0 or 1");
      return std::nullopt;
    }
    board.verifiedOnly = board.verifiedOnly || v == "1";
  }
  if (req.has_param("period")) {
    const std::optional<PeriodKind> kind = ParsePeriod(req.get_param_value("period"));
    if (req.get_param_value_count("period") != 1 || !kind) {
      SetError(res, 400, "period must be day, week or all");
      return std::nullopt;
    }
    board.kind = *kind;
  }
  if (board.kind == PeriodKind::All && !req.has_param("start")) return board;
  const PeriodClock& clock = store_.Clock();
  const int64_t now = clock.Now();
  board.start = PeriodStart(board.kind, now, clock.resetHour);
  if (req.has_param("start")) {
    if (board.kind == PeriodKind::All) {
      SetError(res, 400, "start names a day's or a week's board: give period=day or period=week");
      return std::nullopt;
    }
    const std::optional<int64_t> start = ParsePeriodStart(board.kind, req.get_param_value("start"), clock.resetHour);
    if (req.get_param_value_count("start") != 1 || !start) {
      SetError(res, 400,
               board.kind == PeriodKind::Week ? "start must be a Monday as YYYY-MM-DD"
                                              : "start must be a date as YYYY-MM-DD");
      return std::nullopt;
    }
    if (!PeriodKept(board.kind, *start, clock, now)) {
      SetError(res, 404,
               "no such " + std::string(PeriodName(board.kind)) + " board: it has not begun, or it ended over " +
                   std::to_string(clock.keepDays) + " days ago");
      return std::nullopt;
    }
    board.start = *start;
  }
  return board;
}

void LeaderboardService::ReadPage(const httplib::Request& req, httplib::Response& res) {
  int32_t page = 1;
  if (req.has_param("pageNumber")) {
    const std::optional<int32_t> n = qf::ParseWhole<int32_t>(req.get_param_value("pageNumber"));
    if (req.get_param_value_count("pageNumber") != 1 || !n || *n < 1) {
      return SetError(res, 400, "pageNumber must be a positive integer");
    }
    page = *n;
  }
  const std::optional<BoardQuery> board = ParseBoard(req, res);
  if (!board) return;
  SendPage(res, page, *board, std::nullopt);
}

void LeaderboardService::AroundPage(const httplib::Request& req, httplib::Response& res, std::string_view publicId) {
  // The rank is on the board asked for: among verified scores alone, or on a period's.
  const std::optional<BoardQuery> board = ParseBoard(req, res);
  if (!board) return;
  int64_t rank = 0;
  const StoreStatus ranked = publicId.size() > 64 ? StoreStatus::NotFound
                             : board->kind == PeriodKind::All
                                 ? store_.RankOf(publicId, rank, board->verifiedOnly)
                                 : store_.PeriodRankOf(board->kind, board->start, publicId, rank, board->verifiedOnly);
  switch (ranked) {
    case StoreStatus::Ok: break;
    case StoreStatus::NotFound: return SetError(res, 404, "no such user");
    case StoreStatus::Failed: metrics_.CountDatabaseError(); return SetError(res, 500, "could not read the board");
  }
  const int64_t page = (rank - 1) / config_.pageSize + 1;
  if (page > std::numeric_limits<int32_t>::max()) return SetError(res, 404, "no such user");
  SendPage(res, static_cast<int32_t>(page), *board, rank);
}

void LeaderboardService::SendPage(httplib::Response& res, int32_t page, const BoardQuery& board,
                                  std::optional<int64_t> rank) {
  std::vector<UserRecord> users;
  int64_t total = 0;
  int64_t offset = (static_cast<int64_t>(page) - 1) * config_.pageSize;
  const StoreStatus read =
      board.kind == PeriodKind::All
          ? store_.ReadPage(offset, config_.pageSize, users, total, board.verifiedOnly)
          : store_.ReadPeriodPage(board.kind, board.start, offset, config_.pageSize, users, total, board.verifiedOnly);
  if (read != StoreStatus::Ok) {
    metrics_.CountDatabaseError();
    return SetError(res, 500, "could not read the board");
  }
  // An empty board still has its first, empty page.
  int64_t pages = std::max<int64_t>(1, (total + config_.pageSize - 1) / config_.pageSize);
  nlohmann::ordered_json data = nlohmann::ordered_json::array();
  for (const UserRecord& u : users) {
    nlohmann::ordered_json j = ToJson(u);
    j["verified"] = u.verified;
    data.push_back(std::move(j));
  }
  nlohmann::ordered_json reply;
  reply["pageNumber"] = page;
  reply["pageSize"] = config_.pageSize;
  reply["data"] = std::move(data);
  reply["totalPages"] = pages;
  if (rank) reply["rank"] = *rank;
  // A period's board says which one it is, so a client can show it (the whole board's reply is
  // as it always was).
  if (board.kind != PeriodKind::All) {
    reply["period"] = PeriodName(board.kind);
    reply["periodStart"] = IsoTime(board.start);
    reply["periodEnd"] = IsoTime(board.start + PeriodLength(board.kind));
  }
  res.status = 200;
  res.set_content(Dump(reply), kJson);
}

void LeaderboardService::DailyPage(const httplib::Request& req, httplib::Response& res, std::string_view publicId) {
  // The service's today, by its clock; a day's board is kept for the configured days after it.
  const int64_t now =
      config_.verifier
          ? config_.verifier->Clock()
          : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  const int64_t today = DayOf(now);
  int64_t day = today;
  if (req.has_param("day")) {
    const std::optional<int64_t> n = DayNumber(req.get_param_value("day"));
    if (req.get_param_value_count("day") != 1 || !n) return SetError(res, 400, "day must be a date, YYYY-MM-DD");
    day = *n;
  }
  const int keep = config_.verifier ? config_.verifier->Config().dailyKeepDays : 0;
  if (day > today || day < today - keep) return SetError(res, 404, "no board for that day");
  const std::string name = DayName(day);
  int32_t page = 1;
  std::optional<int64_t> rank;
  if (!publicId.empty()) {
    int64_t r = 0;
    switch (publicId.size() <= 64 ? store_.DailyRankOf(name, publicId, r) : StoreStatus::NotFound) {
      case StoreStatus::Ok: break;
      case StoreStatus::NotFound: return SetError(res, 404, "no such user on that day's board");
      case StoreStatus::Failed: metrics_.CountDatabaseError(); return SetError(res, 500, "could not read the board");
    }
    rank = r;
    const int64_t p = (r - 1) / config_.pageSize + 1;
    if (p > std::numeric_limits<int32_t>::max()) return SetError(res, 404, "no such user on that day's board");
    page = static_cast<int32_t>(p);
  } else if (req.has_param("pageNumber")) {
    const std::optional<int32_t> n = qf::ParseWhole<int32_t>(req.get_param_value("pageNumber"));
    if (req.get_param_value_count("pageNumber") != 1 || !n || *n < 1) {
      return SetError(res, 400, "pageNumber must be a positive integer");
    }
    page = *n;
  }
  std::vector<UserRecord> users;
  int64_t total = 0;
  const int64_t offset = (static_cast<int64_t>(page) - 1) * config_.pageSize;
  if (store_.ReadDailyPage(name, offset, config_.pageSize, users, total) != StoreStatus::Ok) {
    metrics_.CountDatabaseError();
    return SetError(res, 500, "could not read the board");
  }
  nlohmann::ordered_json data = nlohmann::ordered_json::array();
  for (const UserRecord& u : users) {
    nlohmann::ordered_json j = ToJson(u);
    j["verified"] = true;
    data.push_back(std::move(j));
  }
  nlohmann::ordered_json reply;
  reply["day"] = name;
  reply["pageNumber"] = page;
  reply["pageSize"] = config_.pageSize;
  reply["data"] = std::move(data);
  reply["totalPages"] = std::max<int64_t>(1, (total + config_.pageSize - 1) / config_.pageSize);
  reply["total"] = total;
  if (rank) reply["rank"] = *rank;
  // Today's board ends at the next midnight (UTC).
  if (day == today) reply["secondsLeft"] = SecondsToNextDay(now);
  res.status = 200;
  res.set_content(Dump(reply), kJson);
}

}  // namespace qf::leaderboard
