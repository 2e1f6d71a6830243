#include "server/LeaderboardStore.h"

#include <sqlite3.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qf::leaderboard {

namespace {

// `seq` orders records by age: AUTOINCREMENT never reuses a number.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
  seq   INTEGER PRIMARY KEY AUTOINCREMENT,
  id    TEXT NOT NULL UNIQUE,
  name  TEXT NOT NULL,
  score INTEGER NOT NULL CHECK (score >= 0)
);
CREATE INDEX IF NOT EXISTS users_by_rank ON users (score DESC, seq ASC);
CREATE TABLE IF NOT EXISTS create_keys (
  key TEXT PRIMARY KEY,
  id  TEXT NOT NULL
);
)sql";

// Resets a statement when the call using it ends, whatever the way out.
struct ResetOnExit {
  sqlite3_stmt* s;
  ~ResetOnExit() {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

bool RandomId(std::string& out) {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.clear();
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return true;
}

std::string ColumnText(sqlite3_stmt* s, int col) {
  // By byte count, so a name holding U+0000 comes back whole.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  int n = sqlite3_column_bytes(s, col);
  return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}

void BindText(sqlite3_stmt* s, int index, std::string_view text) {
  sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

std::unique_ptr<LeaderboardStore> LeaderboardStore::Open(const std::string& path,
                                                         std::string& error, ErrorSink errors) {
  std::unique_ptr<LeaderboardStore> store(new LeaderboardStore());
  store->errors_ = std::move(errors);
  // NOMUTEX: our own lock serialises every use of the connection.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &store->db_, flags, nullptr) != SQLITE_OK) {
    error = "cannot open " + path + ": " +
            (store->db_ ? sqlite3_errmsg(store->db_) : std::string("out of memory"));
    return nullptr;
  }
  sqlite3_extended_result_codes(store->db_, 1);
  // Another process (a backup, a second server) may hold the file for a moment.
  sqlite3_busy_timeout(store->db_, 5000);

  sqlite3_stmt* mode = nullptr;
  if (sqlite3_prepare_v2(store->db_, "PRAGMA journal_mode=WAL", -1, &mode, nullptr) != SQLITE_OK ||
      sqlite3_step(mode) != SQLITE_ROW) {
    error = path + " is not a usable database: " + sqlite3_errmsg(store->db_);
    sqlite3_finalize(mode);
    return nullptr;
  }
  std::string journal = ColumnText(mode, 0);
  sqlite3_finalize(mode);
  if (journal != "wal" && store->errors_) {
    store->errors_("store: journal mode is " + journal + ", not wal");
  }
  char* message = nullptr;
  std::string setup = std::string("PRAGMA synchronous=FULL;") + kSchema;
  if (sqlite3_exec(store->db_, setup.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    error = path + ": " + (message ? message : "schema setup failed");
    sqlite3_free(message);
    return nullptr;
  }
  if (!store->Prepare(error)) return nullptr;
  return store;
}

LeaderboardStore::~LeaderboardStore() {
  for (sqlite3_stmt* s : {insert_, update_, selectOne_, rank_, page_, count_, selectKey_, insertKey_}) {
    sqlite3_finalize(s);
  }
  if (db_) sqlite3_close(db_);
}

bool LeaderboardStore::Prepare(std::string& error) {
  struct {
    sqlite3_stmt** stmt;
    const char* sql;
  } const statements[] = {
      {&insert_, "INSERT INTO users (id, name, score) VALUES (?1, ?2, ?3)"},
      {&update_, "UPDATE users SET name = ?2, score = MAX(score, ?3) WHERE id = ?1"},
      {&selectOne_, "SELECT seq, name, score FROM users WHERE id = ?1"},
      {&rank_,
       "SELECT (SELECT COUNT(*) FROM users WHERE score > ?1) + "
       "(SELECT COUNT(*) FROM users WHERE score = ?1 AND seq < ?2) + 1"},
      {&page_, "SELECT id, name, score FROM users ORDER BY score DESC, seq ASC LIMIT ?1 OFFSET ?2"},
      {&count_, "SELECT COUNT(*) FROM users"},
      {&selectKey_, "SELECT id FROM create_keys WHERE key = ?1"},
      {&insertKey_, "INSERT OR REPLACE INTO create_keys (key, id) VALUES (?1, ?2)"},
  };
  for (const auto& s : statements) {
    if (sqlite3_prepare_v3(db_, s.sql, -1, SQLITE_PREPARE_PERSISTENT, s.stmt, nullptr) !=
        SQLITE_OK) {
      error = std::string("cannot prepare a query: ") + sqlite3_errmsg(db_);
      return false;
    }
  }
  return true;
}

bool LeaderboardStore::Exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  Fail(sql);
  return false;
}

void LeaderboardStore::Fail(std::string_view what) {
  if (errors_) errors_("store: " + std::string(what) + ": " + sqlite3_errmsg(db_));
}

bool LeaderboardStore::Rank(int32_t score, int64_t seq, int64_t& rank) {
  ResetOnExit reset{rank_};
  sqlite3_bind_int64(rank_, 1, score);
  sqlite3_bind_int64(rank_, 2, seq);
  if (sqlite3_step(rank_) != SQLITE_ROW) {
    Fail("rank");
    return false;
  }
  rank = sqlite3_column_int64(rank_, 0);
  return true;
}

bool LeaderboardStore::Reload(std::string_view id, UserRecord& out, int64_t& seq, bool& found) {
  ResetOnExit reset{selectOne_};
  BindText(selectOne_, 1, id);
  int rc = sqlite3_step(selectOne_);
  found = rc == SQLITE_ROW;
  if (rc == SQLITE_DONE) return true;
  if (rc != SQLITE_ROW) {
    Fail("read a record");
    return false;
  }
  seq = sqlite3_column_int64(selectOne_, 0);
  out.id = std::string(id);
  out.name = ColumnText(selectOne_, 1);
  out.score = static_cast<int32_t>(sqlite3_column_int64(selectOne_, 2));
  return true;
}

bool LeaderboardStore::InsertNew(const UserInput& in, std::string& id) {
  // 128 random bits do not collide in practice; the retry only guards the UNIQUE constraint.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!RandomId(id)) {
      if (errors_) errors_(std::string("store: no random bytes: ") + std::strerror(errno));
      return false;
    }
    ResetOnExit reset{insert_};
    BindText(insert_, 1, id);
    BindText(insert_, 2, in.name);
    sqlite3_bind_int64(insert_, 3, in.score);
    int rc = sqlite3_step(insert_);
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_CONSTRAINT_UNIQUE) {
      Fail("insert");
      return false;
    }
  }
  return false;
}

bool LeaderboardStore::UpdateRow(std::string_view id, const UserInput& in) {
  ResetOnExit reset{update_};
  BindText(update_, 1, id);
  BindText(update_, 2, in.name);
  sqlite3_bind_int64(update_, 3, in.score);
  if (sqlite3_step(update_) == SQLITE_DONE) return true;
  Fail("update");
  return false;
}

bool LeaderboardStore::ReadBack(std::string_view id, UserRecord& out, bool& found) {
  int64_t seq = 0;
  if (!Reload(id, out, seq, found)) return false;
  return !found || Rank(out.score, seq, out.order);
}

StoreStatus LeaderboardStore::Create(const UserInput& in, UserRecord& out) {
  std::lock_guard lock(mutex_);
  // IMMEDIATE takes the write lock at once, so a second process cannot deadlock us midway.
  if (!Exec("BEGIN IMMEDIATE")) return StoreStatus::Failed;
  std::string id;
  bool found = false;
  if (!InsertNew(in, id) || !ReadBack(id, out, found) || !found || !Exec("COMMIT")) {
    Exec("ROLLBACK");
    return StoreStatus::Failed;
  }
  return StoreStatus::Ok;
}

StoreStatus LeaderboardStore::CreateOnce(std::string_view key, const UserInput& in, UserRecord& out) {
  std::lock_guard lock(mutex_);
  // One transaction from the look-up to the write: two repeats at once still make one record.
  if (!Exec("BEGIN IMMEDIATE")) return StoreStatus::Failed;
  std::string id;
  bool ok = true;
  {
    ResetOnExit reset{selectKey_};
    BindText(selectKey_, 1, key);
    int rc = sqlite3_step(selectKey_);
    if (rc == SQLITE_ROW) {
      id = ColumnText(selectKey_, 0);
    } else if (rc != SQLITE_DONE) {
      Fail("read a create key");
      ok = false;
    }
  }
  bool found = false;
  if (ok && !id.empty()) ok = UpdateRow(id, in) && ReadBack(id, out, found);
  if (ok && !found) {
    ok = InsertNew(in, id);
    if (ok) {
      ResetOnExit reset{insertKey_};
      BindText(insertKey_, 1, key);
      BindText(insertKey_, 2, id);
      ok = sqlite3_step(insertKey_) == SQLITE_DONE;
      if (!ok) Fail("keep a create key");
    }
    ok = ok && ReadBack(id, out, found) && found;
  }
  if (!ok || !Exec("COMMIT")) {
    Exec("ROLLBACK");
    return StoreStatus::Failed;
  }
  return StoreStatus::Ok;
}

StoreStatus LeaderboardStore::Update(std::string_view id, const UserInput& in, UserRecord& out) {
  std::lock_guard lock(mutex_);
  if (!Exec("BEGIN IMMEDIATE")) return StoreStatus::Failed;
  bool found = false;
  if (!UpdateRow(id, in) || !ReadBack(id, out, found) || !Exec("COMMIT")) {
    Exec("ROLLBACK");
    return StoreStatus::Failed;
  }
  return found ? StoreStatus::Ok : StoreStatus::NotFound;
}

StoreStatus LeaderboardStore::ReadPage(int64_t offset, int limit, std::vector<UserRecord>& out,
                                       int64_t& total) {
  std::lock_guard lock(mutex_);
  out.clear();
  // One read transaction, so the count and the rows agree.
  if (!Exec("BEGIN")) return StoreStatus::Failed;
  bool ok;
  {
    ResetOnExit reset{count_};
    ok = sqlite3_step(count_) == SQLITE_ROW;
    if (ok) total = sqlite3_column_int64(count_, 0);
    else Fail("count");
  }
  if (ok && offset < total) {
    ResetOnExit reset{page_};
    sqlite3_bind_int64(page_, 1, limit);
    sqlite3_bind_int64(page_, 2, offset);
    int rc;
    while ((rc = sqlite3_step(page_)) == SQLITE_ROW) {
      UserRecord u;
      u.id = ColumnText(page_, 0);
      u.name = ColumnText(page_, 1);
      u.score = static_cast<int32_t>(sqlite3_column_int64(page_, 2));
      u.order = offset + static_cast<int64_t>(out.size()) + 1;
      out.push_back(std::move(u));
    }
    if (rc != SQLITE_DONE) {
      Fail("page");
      ok = false;
    }
  }
  Exec("COMMIT");
  return ok ? StoreStatus::Ok : StoreStatus::Failed;
}

}  // namespace qf::leaderboard
