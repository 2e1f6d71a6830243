#pragma once
// The leaderboard's records in one SQLite file. Safe to call from many threads. Reads run in
// parallel, each on a connection of its own (WAL readers never wait for the writer). Writes go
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
// Nothing of SQLite shows in the public part, so another backend can stand behind the same calls.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/UserRecord.h"

namespace qf::leaderboard {

enum class StoreStatus { Ok, NotFound, Failed };

class LeaderboardStore {
 public:
  using ErrorSink = std::function<void(std::string_view line)>;

  // Opens or creates the file. None (and `error` set) when it cannot be used.
  static std::unique_ptr<LeaderboardStore> Open(const std::string& path, std::string& error,
                                                ErrorSink errors = {});
  // Finishes the writes already queued, then closes.
  ~LeaderboardStore();
  LeaderboardStore(const LeaderboardStore&) = delete;
  LeaderboardStore& operator=(const LeaderboardStore&) = delete;

  // A new record under a fresh random key and public identifier; `out` carries both.
  StoreStatus Create(const UserInput& in, UserRecord& out);
  // A create that may be a repeat: the first create under `idempotencyKey` makes the record, and
  // a later one under the same idempotency key updates that record (as Update does) and answers
  // the same record key instead of making another. One whose record is gone makes a new record.
  StoreStatus CreateOnce(std::string_view idempotencyKey, const UserInput& in, UserRecord& out);
  // Sets the name and keeps the higher of the stored and the given score of the record whose key
  // is `key`; NotFound when no record has it.
  StoreStatus Update(std::string_view key, const UserInput& in, UserRecord& out);
  // Records ranked by score, highest first, ties by age (oldest first); `order` is the rank, the
  // key is left empty. `verifiedOnly`: only records whose score is verified, ranked among them.
  StoreStatus ReadPage(int64_t offset, int limit, std::vector<UserRecord>& out, int64_t& total,
                       bool verifiedOnly = false);
  // The record whose key is `key`, with its rank; NotFound when none has it.
  StoreStatus Find(std::string_view key, UserRecord& out);
  // Marks the record's score verified, when it is still `score` (a replayed run proved it);
  // NotFound when the record is gone or has another score now. A higher score uploaded later is
  // unverified until its own run is checked.
  StoreStatus MarkVerified(std::string_view key, int32_t score);
  // Whether the board can be read now.
  bool Healthy();

  struct Connection;  // one SQLite connection and its prepared statements

 private:
  LeaderboardStore() = default;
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
  void Report(std::string_view line);

  std::string path_;
  ErrorSink errors_;
  std::unique_ptr<Connection> writer_;

  std::mutex readersMutex_;
  std::vector<std::unique_ptr<Connection>> idleReaders_;

  struct Job;
  std::mutex queueMutex_;
  std::condition_variable queued_;
  std::vector<Job*> queue_;
  bool stopping_ = false;
  std::thread writerThread_;
  uint64_t commits_ = 0;  // batches the writer has committed (under queueMutex_)
  std::condition_variable checkpointWake_;  // only to end the checkpoints
  std::thread checkpointThread_;
};

}  // namespace qf::leaderboard
