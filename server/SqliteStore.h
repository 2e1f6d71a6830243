#pragma once
// The leaderboard's records in one SQLite file. Reads run in parallel, each on a connection of
// its own from a pool of one a core (WAL readers never wait for the writer). Writes go
// to one writer thread, which commits every write queued meanwhile in one transaction and only
// then answers each: an answered write is committed (WAL, synchronous FULL) and survives a kill
// of the process, at the cost of one sync per batch rather than one per write.
//
// Ranks and pages cost the same on a board of a thousand and of a million records: a table of
// counts kept by triggers in the same transaction as each write gives the total, the rank of a
// record and the record at a rank without counting rows (see the .cpp).
//
// A record is changed only through its key, which the store keeps as a hash (RecordKeys.h);
// listings name records by their public identifier. The schema carries a version number: Open
// creates the newest, migrates an older one in place, and refuses one newer than it knows.
//

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/LeaderboardStore.h"

namespace qf::leaderboard {

class SqliteStore final : public LeaderboardStore {
 public:
  // Opens or creates the file. None (and `error` set) when it cannot be used.
  static std::unique_ptr<SqliteStore> Open(const std::string& path, std::string& error, ErrorSink errors = {});
  ~SqliteStore() override;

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

  struct Connection;  // one SQLite connection and its prepared statements

  // The write-ahead log is moved into the file and started over as it nears this size.
  static constexpr uintmax_t kWalBytes = uintmax_t{16} << 20;

 private:
  SqliteStore() = default;
  // A reader connection for the caller alone until it hands it back.
  std::unique_ptr<Connection> TakeReader();
  void ReturnReader(std::unique_ptr<Connection> c);
  // Runs `work` in the writer's next transaction and waits until that is committed. `work`
  // returns Failed to undo its own changes (the rest of the batch still commits).
  StoreStatus Write(std::function<StoreStatus(Connection&)> work);
  void WriterLoop();
  // Moves the WAL into the file now and then, off the writer's path, until the store closes.
  void CheckpointLoop(Connection& c);
  StoreStatus ReadAfterWrite(StoreStatus written, const std::string& key, UserRecord& out);
  StoreStatus RankOn(PeriodKind kind, int64_t start, std::string_view publicId, int64_t& rank, bool verifiedOnly);
  // Deletes the periods past their time, in the writer's transaction (at most once a minute).
  void PruneIfDue(Connection& c);
  int64_t nextPrune_ = 0;  // writer thread only
  void Report(std::string_view line);

  std::string path_;
  ErrorSink errors_;
  std::atomic<bool> ranked_{true};
  std::unique_ptr<Connection> writer_;

  // Reader connections open at once, idle or on loan: one a core, a few at least.
  static size_t MostReaders();
  std::mutex readersMutex_;
  std::condition_variable readerFree_;
  std::vector<std::unique_ptr<Connection>> idleReaders_;
  size_t openReaders_ = 0;  // under readersMutex_

  struct Job;
  std::mutex queueMutex_;
  std::condition_variable queued_;
  std::vector<Job*> queue_;
  bool stopping_ = false;
  std::thread writerThread_;
  uint64_t commits_ = 0;                    // batches the writer has committed (under queueMutex_)
  std::condition_variable checkpointWake_;  // to end the checkpoints, or to take a grown log now
  std::atomic<int> walFrames_{0};           // frames in the log after the last commit
  uintmax_t pageBytes_ = 4096;
  std::thread checkpointThread_;
  // One checkpoint at a time: SQLite refuses a second at once (SQLITE_BUSY, with no wait), and the
  // writer's emptying of an overgrown log must not be lost to the thread's copying.
  std::mutex checkpointMutex_;
};

}  // namespace qf::leaderboard
