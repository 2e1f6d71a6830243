#pragma once
// The leaderboard's HTTP side:
//   POST /users                 create a record from a User body        201 + the record
//                               (with an Idempotency-Key header of 32 to 64 characters, a repeat
//                               under the same key updates the record the first made instead and
//                               answers the same record key: still one record)
//   PUT  /users/{key}           set the name, keep the higher score      200 + the record, or 404
//   GET  /users[?pageNumber=N]  one page, ranked                         200 + the page
//   PUT  /users/{key}/run       the recording of the run that made the   202, 404, 400, 413, 503
//                               record's score, to be replayed and       (501: this service checks
//                               checked (see RunVerifier.h)              no runs)
//   GET  /users?verified=1      a page of verified scores only
//   GET  /users/{publicId}/run  the recording that proved the score the  200 (ETag; 304 for
//                               record shows, with no secret in it       If-None-Match), or 404
//   PUT  /users/{key}/daily     the recording of a run on the daily      202, 404, 400, 413, 503
//                               course, replayed and checked for its     (501 as above)
//                               day's board (see RunVerifier.h)
//   GET  /daily[?day=D][&pageNumber=N]   a page of day D's board of the  200, 400, 404 (a day
//                               daily course (today: the service's UTC   not kept, or to come)
//                               day), verified scores only, with "day",
//                               "total" and, for today, "secondsLeft"
//   GET  /daily/around/{publicId}[?day=D]   the page holding that        200 + "rank", or 404
//                               player's row, with their "rank" on it
//   GET  /users?period=day|week a page of the current day's or week's board (&start=YYYY-MM-DD
//                               for an earlier one still kept), with "period", "periodStart"
//                               and "periodEnd"; every page read takes these, around a player's too
//   GET  /users/around/{publicId}  the page holding that player's row, with its rank
//   GET  /healthz               the database can be read                 200, or 503
//   GET  /metrics               counters in the Prometheus text format   200
// Creates, updates and page reads are each rate-limited per client address: 429 with Retry-After.
// Only a record's key changes it. A create answers the key in "_id" (the game keeps that as its
// "ID") and the public identifier in "publicId"; pages show the public identifier in "_id" and
// never a key. An update under anything but a record's key is 404 (see UpdateUser).
// Every failure is a 4xx or 5xx with {"error":"…"}. One log line per request, with no key in it.
// Connections wait in a ConnectionGuard, not in a worker, until their request is whole: idle and
// slow clients are cut off in time (408), and connections are bounded in all and per address (503).
// With a web root, other GET paths are its files; listed origins get cross-origin answers.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "server/ConnectionGuard.h"
#include "server/LeaderboardStore.h"
#include "server/RateLimiter.h"
#include "server/RunVerifier.h"
#include "server/ServiceLimits.h"
#include "server/ServiceMetrics.h"
#include "server/StaticFiles.h"

namespace qf::leaderboard {

struct ServiceConfig {
  int pageSize = 10;
  size_t maxBodyBytes = kMaxBodyBytes;
  size_t maxHeadBytes = kMaxHeadBytes;  // the request line and the headers together
  // Per client address; a zero rate turns that limit off.
  RateLimit createLimit = kDefaultCreateLimit;
  RateLimit updateLimit = kDefaultUpdateLimit;
  RateLimit readLimit = kDefaultReadLimit;
  // A proxy in front of the service (a numeric address): for its requests the client is the last
  // entry of X-Forwarded-For, the one the proxy added. Anyone else's X-Forwarded-For is ignored.
  std::string trustedProxy;
  // Requests answered at once. A connection takes a worker only while its request, already whole,
  // is answered; in between, and while a request comes in, it waits without one.
  size_t workers = 64;
  // Requests one connection may carry, and how long it may sit idle between them (and before its
  // first).
  size_t keepAliveRequests = 1000;
  int keepAliveSeconds = kIdleSeconds;
  // A request must be whole this long after its first byte (408 and closed otherwise).
  int requestSeconds = kRequestSeconds;
  // Connections open at once, in all and from one address (an IPv6 one by its /64; the trusted
  // proxy has no bound of its own). One over is answered 503 and closed.
  size_t maxConnections = kMaxConnections;
  size_t maxConnectionsPerAddress = kMaxConnectionsPerAddress;
  // Connections waiting to be accepted (the kernel caps it at net.core.somaxconn).
  int listenBacklog = 4096;
  // A folder whose files are served at the paths the board does not use ("/" is its index.html):
  // the game's web build, so game and board share one origin. Empty: none.
  std::string webRoot;
  // Origins (as browsers send them: "https://host[:port]") whose pages may call the service from
  // elsewhere (CORS). Any other origin gets no Access-Control-Allow-Origin.
  std::vector<std::string> allowedOrigins;
  // Where the request lines go (standard error when empty). Called from many threads.
  std::function<void(std::string_view line)> log;
  // Replays the recorded runs that PUT /users/{key}/run sends; none: those are answered 501.
  RunVerifier* verifier = nullptr;
  // Pages list verified scores only.
  bool requireVerified = false;
  // /healthz and /metrics are answered on the admin listener (AdminService), and 404 here.
  bool statusOnAdminOnly = false;
};

class GuardedServer;

class LeaderboardService {
 public:
  LeaderboardService(LeaderboardStore& store, ServiceConfig config);
  ~LeaderboardService();
  LeaderboardService(const LeaderboardService&) = delete;
  LeaderboardService& operator=(const LeaderboardService&) = delete;

  // Binds `host`:`port` (port 0: a free one). Returns the port, or -1 with `error` set; a port
  // that another program listens on is refused, never shared.
  int Bind(const std::string& host, int port, std::string& error);
  // Serves until Stop; false when serving could not start.
  bool Run();
  // Safe from any thread, also before Run has begun serving.
  void Stop();

  // The escaped form used in log lines: control and non-ASCII bytes as \xNN, so a request cannot
  // forge or split lines.
  static std::string Printable(std::string_view text);

  // The answers of GET /healthz and GET /metrics, for whichever listener serves them.
  void Health(httplib::Response& res);
  void MetricsPage(httplib::Response& res);

 private:
  void Route(const httplib::Request& req, httplib::Response& res, const std::string& body);
  // Reads the body of a request through the limit, whichever way it is sent, then routes it.
  void RouteWithBody(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read);
  void CreateUser(const httplib::Request& req, httplib::Response& res, const std::string& body);
  void UpdateUser(httplib::Response& res, std::string_view key, const std::string& body);
  void ServeRun(const httplib::Request& req, httplib::Response& res, std::string_view publicId);
  void TakeRun(httplib::Response& res, std::string_view key, const std::string& body, const std::string& client,
               bool daily = false);
  // A page of a day's board of the daily course; with `publicId`, the page holding that row.
  void DailyPage(const httplib::Request& req, httplib::Response& res, std::string_view publicId);
  // The body limit of a request to `target`: a recorded run may be far larger than a record.
  size_t BodyLimit(std::string_view target) const;
  void ReadPage(const httplib::Request& req, httplib::Response& res);
  void AroundPage(const httplib::Request& req, httplib::Response& res, std::string_view publicId);
  // The board a read names: ?period=day|week|all (all when absent), &start=YYYY-MM-DD for an
  // earlier period than the current one, &verified=0|1. None, with the error answered, when the
  // query names none.
  struct BoardQuery {
    PeriodKind kind = PeriodKind::All;
    int64_t start = 0;
    bool verifiedOnly = false;
  };
  std::optional<BoardQuery> ParseBoard(const httplib::Request& req, httplib::Response& res) const;
  // Page `page` of the board; `rank`, when given, is a player's on it.
  void SendPage(httplib::Response& res, int32_t page, const BoardQuery& board, std::optional<int64_t> rank);
  // A file of the web root; false when there is none at that path.
  bool ServeFile(const httplib::Request& req, httplib::Response& res);
  // Cross-origin headers for a listed origin; a preflight is answered here (true).
  bool CrossOrigin(const httplib::Request& req, httplib::Response& res);
  // After each answer: its counters and its log line.
  void Finish(const httplib::Request& req, const httplib::Response& res);
  httplib::Server::HandlerResponse CheckBody(const httplib::Request& req, httplib::Response& res);
  httplib::Server::HandlerResponse CheckRate(const httplib::Request& req, httplib::Response& res);
  // The address a request is counted and logged under (see ServiceConfig::trustedProxy).
  std::string ClientAddress(const httplib::Request& req) const;
  void Log(std::string_view line);
  // The request's target as the log shows it: a user's key replaced.
  static std::string LoggedTarget(const httplib::Request& req);

  LeaderboardStore& store_;
  ServiceConfig config_;
  ServiceMetrics metrics_;
  RateLimiter limiter_;
  std::string trustedProxy_;  // in the form the library gives peer addresses in; empty: none
  std::unique_ptr<GuardedServer> server_;
  std::unique_ptr<ConnectionGuard> guard_;
  std::unique_ptr<StaticFiles> files_;
  // The library ignores a stop that comes before it serves; these close that gap.
  std::atomic<bool> runActive_{false};
  std::atomic<bool> stopRequested_{false};
  int listenSocket_ = -1;  // the socket the library last set up to listen on
};

// The numeric form of an IPv4 or IPv6 address as the library writes a peer's, or empty when
// `address` is not one.
std::string CanonicalAddress(std::string_view address);

// {"error": message} with `status`.
void SetError(httplib::Response& res, int status, std::string_view message);

}  // namespace qf::leaderboard
