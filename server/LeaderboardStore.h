#pragma once
// The leaderboard's records in one SQLite file. Safe to call from many threads: one connection,
// one lock. Every write is a transaction committed before the call returns (WAL, synchronous
// FULL), so an answered write survives a kill of the process.
//
// A record is changed only through its key, which the store keeps as a hash (RecordKeys.h);
// listings name records by their public identifier. The schema carries a version number: Open
// creates the newest, migrates an older one in place, and refuses one newer than it knows.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/UserRecord.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qf::leaderboard {

enum class StoreStatus { Ok, NotFound, Failed };

class LeaderboardStore {
 public:
  using ErrorSink = std::function<void(std::string_view line)>;

  // Opens or creates the file. None (and `error` set) when it cannot be used.
  static std::unique_ptr<LeaderboardStore> Open(const std::string& path, std::string& error,
                                                ErrorSink errors = {});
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
  // key is left empty.
  StoreStatus ReadPage(int64_t offset, int limit, std::vector<UserRecord>& out, int64_t& total);
  // Whether the board can be read now.
  bool Healthy();

 private:
  LeaderboardStore() = default;
  bool SetUpSchema(std::string& error);
  bool TableExists(const char* name, bool& exists);
  // 0: an empty file.
  bool ReadSchemaVersion(int& version, std::string& error);
  bool CreateSchema(std::string& error);
  bool MigrateFromVersion1(std::string& error);
  bool Prepare(std::string& error);
  bool Exec(const char* sql);
  void Fail(std::string_view what);
  // The rank of the record with this score and creation number.
  bool Rank(int32_t score, int64_t seq, int64_t& rank);
  // Parts of a write; each runs inside the caller's transaction.
  bool InsertNew(const UserInput& in, std::string& key);
  bool UpdateRow(std::string_view key, const UserInput& in);
  // The record whose key is `key`, with its rank.
  bool ReadBack(std::string_view key, UserRecord& out, bool& found);

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  ErrorSink errors_;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* selectOne_ = nullptr;
  sqlite3_stmt* rank_ = nullptr;
  sqlite3_stmt* page_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
  sqlite3_stmt* selectKey_ = nullptr;
  sqlite3_stmt* insertKey_ = nullptr;
  sqlite3_stmt* health_ = nullptr;
};

}  // namespace qf::leaderboard
