#pragma once
// The player's score uploads. They belong to the program, not to a scene: a scene reload destroys
// every component and its tasks, and with them their transfers. The outbox keeps one upload, the
// newest, in the settings store until the service has acknowledged it; a failed one is retried
// with backoff on game time while the game runs, and sent again at the next start.
//
// A create carries an idempotency key, kept with it, so a create whose reply was lost and is sent
// again names the record the first one made instead of making a second.
//
// Once the service has taken a score, the recording of the run that set it (see BestRun) follows
// in a request of its own, PUT /users/{ID}/run, for the service to replay and check. It waits in
// the store like an upload, goes after it, and is retried the same way. The kept run of the day
// on the daily course goes the same way to that day's board (PUT /users/{ID}/daily).

#include <optional>
#include <string>

#include "platform/core/Engine.h"
#include "platform/net/HttpClient.h"

namespace qf {
struct GameSetup;
}  // namespace qf

namespace game {

class ScoreOutbox : public qf::EngineSystem {
 public:
  enum class Kind { Create, Update };
  struct Upload {
    Kind kind = Kind::Create;
    std::string name;
    int score = 0;
    std::string key;  // a create's idempotency key ("" when no random bytes could be had)
  };

  // The settings store key of the waiting upload (a small JSON record).
  static constexpr const char* kStoreKey = "PendingUpload";
  // The score whose run recording waits to be sent.
  static constexpr const char* kRunStoreKey = "PendingRun";
  // The record and score whose run the service has taken: it is not sent again for them.
  static constexpr const char* kRunSentKey = "RunSent";
  // The day whose kept daily run (BestRun::DailyText) waits to go to that day's board.
  static constexpr const char* kDailyStoreKey = "PendingDailyRun";
  static constexpr double kFirstRetrySeconds = 2;
  static constexpr double kLongestRetrySeconds = 60;

  ScoreOutbox() = default;
  ~ScoreOutbox() override;
  ScoreOutbox(const ScoreOutbox&) = delete;
  ScoreOutbox& operator=(const ScoreOutbox&) = delete;

  // Gives every run that `setup` starts the same outbox, living as long as `setup` does and so
  // outliving the run's engine. Call it after setting `setup.start`; it runs that hook first.
  static void AddTo(qf::GameSetup& setup);

  // The outbox of the running program; null where none was started (a bare test engine).
  static ScoreOutbox* Current();

  // The leaderboard service's base address; the program sets it from its settings at each start.
  std::string baseUrl;

  // Joins `engine`'s frame (its update step) and takes up an upload an earlier run left in the
  // store; that one is sent in the first frame.
  void Start(qf::Engine& engine);

  // Queues an upload for the player, replacing the one waiting. A newer upload that replaces a
  // create stays a create under the same key: the first may have reached the service already.
  void Queue(Kind kind, const std::string& name, int score);

  // Queues the kept daily run of `day` for that day's board (PUT /users/{ID}/daily), replacing
  // the one waiting; it goes once the player has a record, after any upload.
  void QueueDaily(const std::string& day);

  const std::optional<Upload>& Pending() const { return pending_; }
  const std::string& PendingDaily() const { return pendingDaily_; }
  // The score whose run recording waits to go (after any upload).
  std::optional<int> PendingRun() const { return pendingRun_; }
  bool Sending() const { return call_.Pending(); }

  // Frame step: sends the waiting upload when it is due and nothing is in flight.
  void Update() override;

 private:
  static double Now();
  static std::string NewKey();
  void TrySend();
  void Send();
  void Answered(qf::HttpReply reply);
  void SendRun();
  void RunAnswered(qf::HttpReply reply);
  void SendDaily();
  void DailyAnswered(qf::HttpReply reply);
  void RetryLater(const std::string& what);
  // The marker of the run sent for the current record with `score`.
  static std::string RunMarker(int score);
  void Load();
  void Persist();

  std::optional<Upload> pending_;
  std::optional<int> pendingRun_;
  std::string pendingDaily_;
  Upload sent_;                   // what the call in flight carries
  unsigned long long queued_ = 0;  // counts queued uploads, so an answer can tell it was overtaken
  unsigned long long sentQueued_ = 0;
  qf::HttpCall call_;
  int failures_ = 0;  // in a row, for the backoff
  std::string checksNoRuns_;  // the service that answered that it checks no runs (501)
  double nextAttempt_ = 0;
};

}  // namespace game
