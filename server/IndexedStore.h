#pragma once
// A store with the board in memory in front of it (RankIndex.h): pages, ranks and the page
// around a player are answered from memory, at the same cost at any depth and any size, while
// every write still goes to the store underneath, the durable truth, and is answered only once
// it is committed there.
//
// The copy is read from the store at open and then follows the store's change log: after each
// write of this process (before the write is answered, so a writer reads its own write), and
// every `followEvery` for the commits of other processes on the same database (a second service,
// an operator's --remove, a change by hand). Those show here within that lag.
//
// Calls it does not answer from memory go to the store underneath as they are. While the database
// cannot be read, neither is the copy (it may be behind): reads fail as the database's would.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "server/LeaderboardStore.h"
#include "server/RankIndex.h"

namespace qf::leaderboard {

class IndexedStore final : public LeaderboardStore {
 public:
  static constexpr std::chrono::milliseconds kFollowEvery{20};

  // Reads the board of `inner` into memory. None (and `error` set) when it cannot be read.
  static std::unique_ptr<IndexedStore> Open(std::unique_ptr<LeaderboardStore> inner, std::string& error,
                                            ErrorSink errors = {},
                                            std::chrono::milliseconds followEvery = kFollowEvery);
  ~IndexedStore() override;

  StoreStatus Create(const UserInput& in, UserRecord& out) override;
  StoreStatus CreateOnce(std::string_view idempotencyKey, const UserInput& in, UserRecord& out) override;
  StoreStatus Update(std::string_view key, const UserInput& in, UserRecord& out) override;
  using LeaderboardStore::ReadPage;
  StoreStatus ReadPage(int64_t offset, int limit, std::vector<UserRecord>& out, int64_t& total,
                       bool verifiedOnly) override;
  StoreStatus Find(std::string_view key, UserRecord& out) override;
  StoreStatus MarkVerified(std::string_view key, int32_t score) override;
  StoreStatus ClaimRun(std::string_view run, std::string_view publicId, bool& ours) override;
  StoreStatus Remove(std::string_view publicId) override;
  StoreStatus KeepRun(std::string_view publicId, const KeptRun& run) override;
  StoreStatus ReadRun(std::string_view publicId, KeptRun& out) override;
  StoreStatus SetDailyScore(std::string_view day, std::string_view publicId, int32_t score) override;
  StoreStatus ReadDailyPage(std::string_view day, int64_t offset, int limit, std::vector<UserRecord>& out,
                            int64_t& total) override;
  StoreStatus DailyRankOf(std::string_view day, std::string_view publicId, int64_t& rank) override;
  StoreStatus DropDailyBefore(std::string_view day) override;
  using LeaderboardStore::RankOf;
  StoreStatus RankOf(std::string_view publicId, int64_t& rank, bool verifiedOnly) override;
  StoreStatus ReadPeriodPage(PeriodKind kind, int64_t start, int64_t offset, int limit, std::vector<UserRecord>& out,
                             int64_t& total, bool verifiedOnly) override;
  StoreStatus PeriodRankOf(PeriodKind kind, int64_t start, std::string_view publicId, int64_t& rank,
                           bool verifiedOnly) override;
  StoreStatus Hide(std::string_view publicId, bool hidden) override;
  void SetPeriodClock(PeriodClock clock) override;
  bool Healthy() override;
  StoreStatus ReadBoard(const std::function<void(BoardRow&)>& each, int64_t& lastChange) override;
  StoreStatus ReadChanges(int64_t after, size_t most, std::vector<BoardChange>& out, int64_t& prunedThrough) override;
  StoreStatus PruneChanges(int64_t through) override;

  // Reads the store's change log into memory now; false when the store could not be read.
  bool CatchUp();
  // The newest change the copy holds.
  int64_t LastChange() const { return lastChange_.load(); }

  // Changes kept in the log for followers that lag, at least: a follower further behind reads
  // the whole board again.
  static constexpr std::chrono::seconds kKeepChanges{60};

 private:
  IndexedStore() = default;
  bool Rebuild();
  bool CatchUpLocked();
  // After a write of this process has committed: the copy holds it before the write is answered.
  StoreStatus Written(StoreStatus written);
  void FollowLoop(std::chrono::milliseconds every);
  void Report(std::string_view line);

  std::unique_ptr<LeaderboardStore> inner_;
  ErrorSink errors_;
  RankIndex index_;

  // One catch-up at a time. A writer whose commit came before a catch-up began needs no other.
  std::mutex followMutex_;
  std::atomic<uint64_t> catchUpsBegun_{0};
  uint64_t catchUpsDone_ = 0;  // the number of the last one finished (under followMutex_)
  std::atomic<int64_t> lastChange_{0};
  // The database could not be read lately: the board in memory may be behind it, and reads of
  // it fail as the database's would, until the change log is read again.
  std::atomic<bool> stale_{false};
  bool failing_ = false;  // the last catch-up failed, and said so (under followMutex_)
  std::vector<BoardChange> changes_;

  std::mutex stopMutex_;
  std::condition_variable stopWake_;
  bool stopping_ = false;
  std::thread follower_;
  // What the log held when, to prune it behind every follower but a very late one.
  std::deque<std::pair<std::chrono::steady_clock::time_point, int64_t>> marks_;
};

}  // namespace qf::leaderboard
