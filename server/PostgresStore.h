#pragma once
// The leaderboard's records in a PostgreSQL database, which several service processes may share:
// each answers a write only once it is committed, and every read sees every commit before it,
// so all of them answer as one board.
//
// Reads run in parallel, each on a connection of its own from a pool of at most kMostReaders
// (beyond that a request waits for a free one: a server's connections are few). Writes go to one
// writer thread per process, which commits every write queued meanwhile in one transaction (as
// the SQLite store does) and only then answers each. The writers of all processes take turns on
// a transaction-scoped advisory lock: every write changes the same few rows of rank counts
// anyway, and taking turns up front means two processes never deadlock on those rows midway.
//
// Ranks and pages read a bounded number of index rows (a few hundred at most), whatever the
// board's size: a table of counts kept by triggers in the same transaction as each write gives
// the total, the rank of a record and the record at a rank without counting rows (see the .cpp).
// Verified scores have a count tree and an index of their own, so a page of them and a rank
// among them cost the same. The schema carries a version number in schema_version; Open creates
// it, migrates an older one in place, and refuses a newer one.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/LeaderboardStore.h"

namespace qf::leaderboard {

class PostgresStore final : public LeaderboardStore {
 public:
  // Connects with a libpq connection URI (postgresql://…) and sets up the schema. None (and
  // `error` set) when the database cannot be used.
  static std::unique_ptr<PostgresStore> Open(const std::string& uri, std::string& error, ErrorSink errors = {});
  ~PostgresStore() override;

  StoreStatus Create(const UserInput& in, UserRecord& out) override;
  StoreStatus CreateOnce(std::string_view idempotencyKey, const UserInput& in, UserRecord& out) override;
  StoreStatus Update(std::string_view key, const UserInput& in, UserRecord& out) override;
  using LeaderboardStore::ReadPage;
  StoreStatus ReadPage(int64_t offset, int limit, std::vector<UserRecord>& out, int64_t& total,
                       bool verifiedOnly) override;
  StoreStatus Find(std::string_view key, UserRecord& out) override;
  StoreStatus MarkVerified(std::string_view key, int32_t score) override;
  StoreStatus ClaimRun(std::string_view run, std::string_view publicId, bool& ours) override;
  StoreStatus KeepRun(std::string_view publicId, const KeptRun& run) override;
  StoreStatus ReadRun(std::string_view publicId, KeptRun& out) override;
  StoreStatus Remove(std::string_view publicId) override;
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
  bool Healthy() override;
  StoreStatus ReadBoard(const std::function<void(BoardRow&)>& each, int64_t& lastChange) override;
  StoreStatus ReadChanges(int64_t after, size_t most, std::vector<BoardChange>& out, int64_t& prunedThrough) override;
  StoreStatus PruneChanges(int64_t through) override;
  void LeaveRanks() override { ranked_ = false; }

  // Reader connections one process opens at most.
  static constexpr size_t kMostReaders = 16;

  // The schema version this service writes.
  static int SchemaVersion();

  struct Connection;  // one libpq connection with its prepared statements

 private:
  PostgresStore() = default;
  // A reader connection for the caller alone until it hands it back; a broken one is not kept.
  std::unique_ptr<Connection> TakeReader();
  void ReturnReader(std::unique_ptr<Connection> c);
  // Runs `read` on a reader; once more on a fresh connection when the first one had broken
  // (the server restarted, say).
  bool WithReader(const std::function<bool(Connection&)>& read);
  // Runs `work` in the writer's next transaction and waits until that is committed. `work`
  // returns Failed to undo its own changes (the rest of the batch still commits).
  StoreStatus Write(std::function<StoreStatus(Connection&)> work);
  void WriterLoop();
  StoreStatus ReadAfterWrite(StoreStatus written, const std::string& key, UserRecord& out);
  // Deletes the periods past their time, in the writer's transaction (at most once a minute).
  void PruneIfDue(Connection& c);
  int64_t nextPrune_ = 0;  // writer thread only
  void Report(std::string_view line);

  std::string uri_;
  ErrorSink errors_;
  std::atomic<bool> ranked_{true};
  std::unique_ptr<Connection> writer_;

  std::mutex readersMutex_;
  std::condition_variable readerFree_;
  std::vector<std::unique_ptr<Connection>> idleReaders_;
  size_t openReaders_ = 0;  // idle or on loan (under readersMutex_)

  struct Job;
  std::mutex queueMutex_;
  std::condition_variable queued_;
  std::vector<Job*> queue_;
  bool stopping_ = false;
  std::thread writerThread_;
};

}  // namespace qf::leaderboard
