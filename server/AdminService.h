#pragma once
// The operator's side of the service, on a listener of its own (--admin-listen), meant for a
// private address that the proxy in front never forwards to:
//   GET    /healthz                  the database can be read            200, or 503 (no token)
//   GET    /metrics                  the service's counters              200
//   DELETE /admin/records/{publicId} take a record off the board         204, or 404
//   POST   /admin/records/{publicId}/hide    off every board, kept       204, or 404
//   POST   /admin/records/{publicId}/unhide  back as it was              204, or 404
// Everything but /healthz needs "Authorization: Bearer TOKEN": without it 401, with another token
// 403. The token is compared in constant time and never logged; every request and every action
// is logged.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <httplib.h>

#include "server/LeaderboardService.h"
#include "server/LeaderboardStore.h"

namespace qf::leaderboard {

class AdminService {
 public:
  // `service` answers /healthz and /metrics as it would on its own listener; `log` takes the lines
  // (standard error when empty).
  AdminService(LeaderboardService& service, LeaderboardStore& store, std::string token,
               std::function<void(std::string_view line)> log = {});
  ~AdminService();
  AdminService(const AdminService&) = delete;
  AdminService& operator=(const AdminService&) = delete;

  // As LeaderboardService::Bind.
  int Bind(const std::string& host, int port, std::string& error);
  // Serves until Stop; false when serving could not start.
  bool Run();
  // Safe from any thread, also before Run has begun serving.
  void Stop();

  // The token of a token file: its one line, without the line end. False with `error` for a file
  // that cannot be read, is empty, or holds more than one line or any space or control character.
  // A file that others than its owner may read gets a warning in `warning`.
  static bool ReadTokenFile(const std::string& path, std::string& token, std::string& error, std::string& warning);

 private:
  void Route(const httplib::Request& req, httplib::Response& res);
  // True when the request carries the token; else the answer (401 or 403) is set.
  bool Authorised(const httplib::Request& req, httplib::Response& res);
  void RemoveRecord(const httplib::Request& req, httplib::Response& res, std::string_view publicId);
  // `hide` false: puts the record back.
  void HideRecord(const httplib::Request& req, httplib::Response& res, std::string_view publicId, bool hide);
  // What an operator's action on a record is called in its log lines and answers.
  struct Action {
    std::string_view done, doneAfter;  // "removed the record " ID " from the board"
    std::string_view verb;             // "remove": "no record ID to remove", "could not remove ..."
  };
  // The answer and the log line of an action on the record `publicId` that the store answered `done`.
  void Answer(const httplib::Request& req, httplib::Response& res, std::string_view publicId, StoreStatus done,
              const Action& action);
  void Log(std::string_view line);

  LeaderboardService& service_;
  LeaderboardStore& store_;
  std::string tokenHash_;  // SHA-256 of the token: compared, never the token itself
  std::function<void(std::string_view)> log_;
  std::unique_ptr<httplib::Server> server_;
  std::atomic<bool> runActive_{false};
  std::atomic<bool> stopRequested_{false};
};

}  // namespace qf::leaderboard
