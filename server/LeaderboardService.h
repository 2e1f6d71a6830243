#pragma once
// The leaderboard's HTTP side:
//   POST /users                 create a record from a User body        201 + the record
//                               (with an Idempotency-Key header, a repeat under the same key
//                               updates the record the first made instead: still one record)
//   PUT  /users/{id}            set the name, keep the higher score      200 + the record, or 404
//   GET  /users[?pageNumber=N]  one page, ranked                         200 + the page
// Every failure is a 4xx or 5xx with {"error":"…"}. One log line per request.

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <httplib.h>

#include "server/LeaderboardStore.h"

namespace qf::leaderboard {

struct ServiceConfig {
  int pageSize = 10;
  size_t maxBodyBytes = 4096;
  // Where the request lines go (standard error when empty). Called from many threads.
  std::function<void(std::string_view line)> log;
};

class LeaderboardService {
 public:
  LeaderboardService(LeaderboardStore& store, ServiceConfig config);
  LeaderboardService(const LeaderboardService&) = delete;
  LeaderboardService& operator=(const LeaderboardService&) = delete;

  // Binds `host`:`port` (port 0: a free one). Returns the port, or -1.
  int Bind(const std::string& host, int port);
  // Serves until Stop; false when serving could not start.
  bool Run();
  // Safe from any thread, also before Run has begun serving.
  void Stop();

  // The escaped form used in log lines: control and non-ASCII bytes as \xNN, so a request cannot
  // forge or split lines.
  static std::string Printable(std::string_view text);

 private:
  void Route(const httplib::Request& req, httplib::Response& res);
  void CreateUser(const httplib::Request& req, httplib::Response& res);
  void UpdateUser(const httplib::Request& req, httplib::Response& res, std::string_view id);
  void ReadPage(const httplib::Request& req, httplib::Response& res);
  httplib::Server::HandlerResponse CheckBody(const httplib::Request& req, httplib::Response& res);
  void Log(std::string_view line);

  LeaderboardStore& store_;
  ServiceConfig config_;
  httplib::Server server_;
  // The library ignores a stop that comes before it serves; these close that gap.
  std::atomic<bool> runActive_{false};
  std::atomic<bool> stopRequested_{false};
};

// {"error": message} with `status`.
void SetError(httplib::Response& res, int status, std::string_view message);

}  // namespace qf::leaderboard
