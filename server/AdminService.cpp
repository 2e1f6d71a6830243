/*
 * Answers operators' HTTP requests and changes records in the store for them. Route settles the
 * path, checks the token through Authorised where one is needed, and hands a record's action to
 * RemoveRecord or HideRecord; both pass the store's status to Answer, which writes the log line
 * and sets the reply. Two pool threads run the handlers, so requests may overlap. Bind comes
 * before Run, which blocks until Stop is called from another thread; the two atomics settle the
 * case where Stop comes early.
 */
#include "server/AdminService.h"

#include <openssl/crypto.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "server/RecordKeys.h"

namespace qf::leaderboard {

namespace {

const std::string kAdminPrefix = "/admin/";
const std::string kRecordsPrefix = "/admin/records/";
constexpr size_t kMaxTokenFileBytes = 4096;

// One to 64 letters, digits, '-' or '_'. Having no '/' matters to Route: it tells a bare record ID
// from one followed by an action.
bool IsPublicId(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

AdminService::AdminService(LeaderboardService& service, LeaderboardStore& store, std::string token,
                           std::function<void(std::string_view line)> log)
    : service_(service),
      store_(store),
      tokenHash_(AdminTokenHash(token)),
      log_(std::move(log)),
      server_(std::make_unique<httplib::Server>()) {
  // One handler takes every path of these methods, so Route itself decides between 404 and 405;
  // httplib sends HEAD to the GET handlers too.
  auto route = [this](const httplib::Request& req, httplib::Response& res) { Route(req, res); };
  server_->Get(".*", route);
  server_->Post(".*", route);
  server_->Put(".*", route);
  server_->Delete(".*", route);
  // Operators' requests carry no body worth the name; a few workers are plenty.
  server_->set_payload_max_length(4096);
  // With two workers, one stalled client holds half of them, so each wait on it is bounded.
  server_->set_read_timeout(5);
  server_->set_write_timeout(5);
  server_->new_task_queue = [] { return new httplib::ThreadPool(2); };
  server_->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    // An answer that already has a body is left as written; only a bare error status, such as
    // httplib's own refusal of a request, gets its message here.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    SetError(res, res.status, res.status == 404 ? "no such resource" : "bad request");
    return httplib::Server::HandlerResponse::Handled;
  }));
  // Only the path: a query could carry anything, and the token travels in a header.
  server_->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    Log("admin " + LeaderboardService::Printable(req.remote_addr) + " " + LeaderboardService::Printable(req.method) +
        " " + LeaderboardService::Printable(req.path) + " " + std::to_string(res.status));
  });
  // As on the public listener: no SO_REUSEPORT, so a second service cannot share the port.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

AdminService::~AdminService() = default;

int AdminService::Bind(const std::string& host, int port, std::string& error) {
  // Cleared so that a failure which leaves errno alone is not explained by an older error; it is
  // then reported as no usable address.
  errno = 0;
  int bound = port == 0 ? server_->bind_to_any_port(host) : (server_->bind_to_port(host, port) ? port : -1);
  if (bound < 0) {
    int e = errno;
    error = "cannot listen on " + host + ":" + std::to_string(port) + " (admin): " +
            (e == EADDRINUSE ? std::string("the address is already in use")
             : e != 0        ? std::string(std::strerror(e))
                             : std::string("no usable address"));
  }
  return bound;
}

bool AdminService::Run() {
  // Set before stopRequested_ is read, while Stop writes stopRequested_ before it reads
  // runActive_. So either Run sees the request and returns true without serving, or Stop sees Run
  // active and waits for it; swapping either pair could let both miss each other.
  runActive_ = true;
  bool served = stopRequested_ || server_->listen_after_bind();
  runActive_ = false;
  return served;
}

void AdminService::Stop() {
  // httplib's stop does nothing to a server that is not running yet, so the loop below waits until
  // it runs or Run has returned; without that wait an early Stop would be lost.
  stopRequested_ = true;
  while (runActive_ && !server_->is_running()) std::this_thread::yield();
  server_->stop();
}

bool AdminService::ReadTokenFile(const std::string& path, std::string& token, std::string& error,
                                 std::string& warning) {
  struct stat st {};
  std::ifstream in(path, std::ios::binary);
  if (!in || stat(path.c_str(), &st) != 0) {
    error = "cannot read the token file " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "the token file " + path + " is not a file";
    return false;
  }
  // One byte over the limit is asked for, so a file of 4096 bytes, line end included, passes and
  // one of 4097 is noticed without being read whole.
  std::string text(kMaxTokenFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxTokenFileBytes) {
    error = "the token file " + path + " is over " + std::to_string(kMaxTokenFileBytes) + " bytes";
    return false;
  }
  // One line; its line end (and a CR before it) is not part of the token.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty()) {
    error = "the token file " + path + " is empty";
    return false;
  }
  // This also finds a second line: only one line end was taken off above, so a newline left inside
  // the text, or a second one at its end, is refused as a control character.
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) {
      error = "the token file " + path + " must hold the token alone on one line (no spaces or control characters)";
      return false;
    }
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    warning = "warning: the token file " + path + " may be read by others than its owner (chmod 600 it)";
  }
  token = std::move(text);
  return true;
}

bool AdminService::Authorised(const httplib::Request& req, httplib::Response& res) {
  constexpr std::string_view kBearer = "Bearer ";
  const size_t count = req.get_header_value_count("Authorization");
  if (count == 0) {
    res.set_header("WWW-Authenticate", "Bearer");
    SetError(res, 401, "this needs the admin token (Authorization: Bearer TOKEN)");
    return false;
  }
  // A header sent twice is not chosen between: the value stays empty, fails the prefix test and
  // ends in 403.
  const std::string value = count == 1 ? req.get_header_value("Authorization") : std::string();
  bool match = false;
  if (value.compare(0, kBearer.size(), kBearer) == 0) {
    // Both sides hashed first: the comparison takes the same time whatever the sent token's
    // length and however much of it is right.
    const std::string sent = AdminTokenHash(std::string_view(value).substr(kBearer.size()));
    // The sizes are checked first because CRYPTO_memcmp reads 32 bytes from both sides whatever
    // they hold.
    match = sent.size() == 32 && tokenHash_.size() == 32 && CRYPTO_memcmp(sent.data(), tokenHash_.data(), 32) == 0;
  }
  if (!match) {
    SetError(res, 403, "wrong admin token");
    return false;
  }
  return true;
}

void AdminService::Route(const httplib::Request& req, httplib::Response& res) {
  const std::string& path = req.path;
  const bool read = req.method == "GET" || req.method == "HEAD";
  if (path == "/healthz" || path == "/metrics") {
    if (!read) {
      res.set_header("Allow", "GET, HEAD");
      return SetError(res, 405, "method not allowed on " + path);
    }
    // Health is what a load balancer or systemd probe asks, with no secret to hand.
    if (path == "/healthz") return service_.Health(res);
    if (Authorised(req, res)) service_.MetricsPage(res);
    return;
  }
  if (path.rfind(kAdminPrefix, 0) != 0) return SetError(res, 404, "no such resource");
  // Which admin routes there are is for the token's holder to learn.
  if (!Authorised(req, res)) return;
  if (path.rfind(kRecordsPrefix, 0) == 0) {
    std::string_view rest = std::string_view(path).substr(kRecordsPrefix.size());
    // "abc/hide" fails this test on its slash and goes on to the actions below.
    if (IsPublicId(rest)) {
      if (req.method == "DELETE") return RemoveRecord(req, res, rest);
      res.set_header("Allow", "DELETE");
      return SetError(res, 405, "method not allowed on a record");
    }
    // POST .../hide takes a record off every board and keeps it; .../unhide puts it back.
    for (const bool hide : {true, false}) {
      const std::string_view action = hide ? "/hide" : "/unhide";
      // An action with no ID before it is passed over here. The order of the two actions does not
      // matter, since "abc/unhide" does not end in "/hide".
      if (rest.size() <= action.size() || !rest.ends_with(action)) continue;
      const std::string_view publicId = rest.substr(0, rest.size() - action.size());
      if (!IsPublicId(publicId)) break;
      if (req.method == "POST") return HideRecord(req, res, publicId, hide);
      res.set_header("Allow", "POST");
      return SetError(res, 405, "method not allowed on a record's hiding");
    }
  }
  SetError(res, 404, "no such admin route");
}

void AdminService::RemoveRecord(const httplib::Request& req, httplib::Response& res, std::string_view publicId) {
  Answer(req, res, publicId, store_.Remove(publicId), {"removed the record ", " from the board", "remove"});
}

void AdminService::HideRecord(const httplib::Request& req, httplib::Response& res, std::string_view publicId,
                              bool hide) {
  Answer(req, res, publicId, store_.Hide(publicId, hide),
         hide ? Action{"hid the record ", "", "hide"} : Action{"put back the record ", "", "put back"});
}

// The store has already acted when this is called, so it only reports the outcome. The verb has to
// read well both in "no record ID to ..." and in "could not ... the record".
void AdminService::Answer(const httplib::Request& req, httplib::Response& res, std::string_view publicId,
                          StoreStatus done, const Action& action) {
  const std::string shown = LeaderboardService::Printable(publicId);
  const std::string who = " (asked from " + LeaderboardService::Printable(req.remote_addr) + ")";
  const std::string verb(action.verb);
  switch (done) {
    case StoreStatus::Ok:
      Log("admin: " + std::string(action.done) + shown + std::string(action.doneAfter) + who);
      res.status = 204;
      return;
    case StoreStatus::NotFound:
      Log("admin: no record " + shown + " to " + verb + who);
      return SetError(res, 404, "no such record");
    case StoreStatus::Failed:
      Log("error: admin: could not " + verb + " the record " + shown + who);
      return SetError(res, 500, "could not " + verb + " the record");
  }
}

void AdminService::Log(std::string_view line) {
  if (log_) {
    log_(line);
    return;
  }
  // Both workers may log at once, and the lock keeps their lines on standard error whole. A log_
  // function is called outside this lock, from either worker.
  static std::mutex m;
  std::lock_guard lock(m);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

}  // namespace qf::leaderboard
