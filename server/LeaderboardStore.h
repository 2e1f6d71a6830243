#pragma once
// The leaderboard's records in one SQLite file. Safe to call from many threads: one connection,
// one lock. Every write is a transaction committed before the call returns (WAL, synchronous
// FULL), so an answered write survives a kill of the process.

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

  // A new record under a fresh random identifier.
  StoreStatus Create(const UserInput& in, UserRecord& out);
  // A create that may be a repeat: the first create under `key` makes the record, and a later
  // one under the same key updates that record (as Update does) instead of making another. A key
  // whose record is gone makes a new record.
  StoreStatus CreateOnce(std::string_view key, const UserInput& in, UserRecord& out);
  // Sets the name and keeps the higher of the stored and the given score.
  StoreStatus Update(std::string_view id, const UserInput& in, UserRecord& out);
  // Records ranked by score, highest first, ties by age (oldest first); `order` is the rank.
  StoreStatus ReadPage(int64_t offset, int limit, std::vector<UserRecord>& out, int64_t& total);

 private:
  LeaderboardStore() = default;
  bool Prepare(std::string& error);
  bool Exec(const char* sql);
  void Fail(std::string_view what);
  // The rank of the record with this score and creation number.
  bool Rank(int32_t score, int64_t seq, int64_t& rank);
  bool Reload(std::string_view id, UserRecord& out, int64_t& seq, bool& found);
  // Parts of a write; each runs inside the caller's transaction.
  bool InsertNew(const UserInput& in, std::string& id);
  bool UpdateRow(std::string_view id, const UserInput& in);
  bool ReadBack(std::string_view id, UserRecord& out, bool& found);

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
};

}  // namespace qf::leaderboard
