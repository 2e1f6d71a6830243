#include "server/LeaderboardStore.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "server/RecordKeys.h"

namespace qf::leaderboard {

namespace {

// The schema this service writes. Version 1 had no version table and kept each record's key as
// its listed "_id"; Open migrates it. A newer version is refused: its meaning is unknown here.
constexpr int kSchemaVersion = 2;

// `seq` orders records by age: AUTOINCREMENT never reuses a number. A record's key is kept only
// as its hash; a create key only as its hash, with the record's key sealed under it (RecordKeys.h).
constexpr const char* kUsersTable = R"sql(
CREATE TABLE %s (
  seq       INTEGER PRIMARY KEY AUTOINCREMENT,
  public_id TEXT NOT NULL UNIQUE,
  key_hash  BLOB NOT NULL UNIQUE,
  name      TEXT NOT NULL,
  score     INTEGER NOT NULL CHECK (score >= 0)
);
)sql";
constexpr const char* kCreateKeysTable = R"sql(
CREATE TABLE %s (
  key_hash BLOB PRIMARY KEY,
  sealed   BLOB NOT NULL
);
)sql";
constexpr const char* kRankIndex = "CREATE INDEX users_by_rank ON users (score DESC, seq ASC);";

std::string WithName(const char* sql, const char* table) {
  std::string out(sql);
  out.replace(out.find("%s"), 2, table);
  return out;
}

// Resets a statement when the call using it ends, whatever the way out.
struct ResetOnExit {
  sqlite3_stmt* s;
  ~ResetOnExit() {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

// Finalizes a one-off statement.
struct Statement {
  sqlite3_stmt* s = nullptr;
  ~Statement() { sqlite3_finalize(s); }
};

std::string ColumnText(sqlite3_stmt* s, int col) {
  // By byte count, so a name holding U+0000 comes back whole.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  int n = sqlite3_column_bytes(s, col);
  return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}

std::string ColumnBlob(sqlite3_stmt* s, int col) {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(s, col));
  int n = sqlite3_column_bytes(s, col);
  return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}

void BindText(sqlite3_stmt* s, int index, std::string_view text) {
  sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void BindBlob(sqlite3_stmt* s, int index, std::string_view bytes) {
  sqlite3_bind_blob(s, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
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
  // secure_delete: freed space is zeroed, so the plain keys a migration drops leave no trace in the
  // file (Debian's default already, set here so the guarantee does not hang on a build option).
  if (sqlite3_exec(store->db_, "PRAGMA synchronous=FULL; PRAGMA secure_delete=ON", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    error = path + ": " + sqlite3_errmsg(store->db_);
    return nullptr;
  }
  if (!store->SetUpSchema(error)) {
    error = path + ": " + error;
    return nullptr;
  }
  if (!store->Prepare(error)) return nullptr;
  return store;
}

LeaderboardStore::~LeaderboardStore() {
  for (sqlite3_stmt* s : {insert_, update_, selectOne_, rank_, page_, count_, selectKey_, insertKey_, health_}) {
    sqlite3_finalize(s);
  }
  if (db_) sqlite3_close(db_);
}

bool LeaderboardStore::SetUpSchema(std::string& error) {
  // One IMMEDIATE transaction: a second process starting at the same time waits, then finds the
  // schema done.
  if (!Exec("BEGIN IMMEDIATE")) {
    error = std::string("cannot lock the database: ") + sqlite3_errmsg(db_);
    return false;
  }
  int version = 0;
  bool ok = ReadSchemaVersion(version, error);
  if (ok && version > kSchemaVersion) {
    error = "the board has schema version " + std::to_string(version) + ", newer than this service's " +
            std::to_string(kSchemaVersion) + "; run a newer quadfit-leaderboard";
    ok = false;
  }
  if (ok && version == 0) ok = CreateSchema(error);
  if (ok && version == 1) ok = MigrateFromVersion1(error);
  if (!ok || !Exec("COMMIT")) {
    if (ok) error = std::string("cannot commit the schema: ") + sqlite3_errmsg(db_);
    Exec("ROLLBACK");
    return false;
  }
  return true;
}

bool LeaderboardStore::TableExists(const char* name, bool& exists) {
  Statement q;
  if (sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", -1, &q.s,
                         nullptr) != SQLITE_OK) {
    return false;
  }
  BindText(q.s, 1, name);
  int rc = sqlite3_step(q.s);
  exists = rc == SQLITE_ROW;
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

bool LeaderboardStore::ReadSchemaVersion(int& version, std::string& error) {
  bool hasVersion = false, hasUsers = false;
  if (!TableExists("schema_version", hasVersion) || !TableExists("users", hasUsers)) {
    error = std::string("cannot read the schema: ") + sqlite3_errmsg(db_);
    return false;
  }
  if (!hasVersion) {
    version = hasUsers ? 1 : 0;
    return true;
  }
  Statement q;
  if (sqlite3_prepare_v2(db_, "SELECT MAX(version) FROM schema_version", -1, &q.s, nullptr) != SQLITE_OK ||
      sqlite3_step(q.s) != SQLITE_ROW || sqlite3_column_type(q.s, 0) != SQLITE_INTEGER) {
    error = "the schema_version table is unreadable or empty";
    return false;
  }
  version = static_cast<int>(sqlite3_column_int64(q.s, 0));
  return true;
}

bool LeaderboardStore::CreateSchema(std::string& error) {
  std::string sql = WithName(kUsersTable, "users") + kRankIndex + WithName(kCreateKeysTable, "create_keys") +
                    "CREATE TABLE schema_version (version INTEGER NOT NULL);"
                    "INSERT INTO schema_version (version) VALUES (" + std::to_string(kSchemaVersion) + ");";
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    error = std::string("schema setup failed: ") + (message ? message : "");
    sqlite3_free(message);
    return false;
  }
  return true;
}

bool LeaderboardStore::MigrateFromVersion1(std::string& error) {
  // Version 1: users (seq, id, name, score), its id listed and used for updates alike; create_keys
  // (key, id) in plain text. Each record keeps its seq (its age) and its key, now hashed, and gets
  // a public identifier; each create key is kept hashed, with its record's key sealed under it.
  auto fail = [&](const std::string& what) {
    error = "migration from schema version 1 failed: " + what + ": " + sqlite3_errmsg(db_);
    return false;
  };
  std::string create = WithName(kUsersTable, "users_new") + WithName(kCreateKeysTable, "create_keys_new");
  if (sqlite3_exec(db_, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail("new tables");

  int64_t records = 0;
  {
    Statement read, write;
    if (sqlite3_prepare_v2(db_, "SELECT seq, id, name, score FROM users", -1, &read.s, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "INSERT INTO users_new (seq, public_id, key_hash, name, score) VALUES (?1, ?2, ?3, ?4, ?5)",
                           -1, &write.s, nullptr) != SQLITE_OK) {
      return fail("read the records");
    }
    int rc;
    while ((rc = sqlite3_step(read.s)) == SQLITE_ROW) {
      std::string hash = KeyHash(ColumnText(read.s, 1));
      if (hash.empty()) return fail("hash a key");
      int written = SQLITE_CONSTRAINT_UNIQUE;
      // 64 random bits rarely meet; the retry only guards the UNIQUE constraint.
      for (int attempt = 0; attempt < 3 && written == SQLITE_CONSTRAINT_UNIQUE; ++attempt) {
        std::string publicId;
        if (!NewPublicId(publicId)) return fail(std::string("no random bytes: ") + std::strerror(errno));
        ResetOnExit reset{write.s};
        sqlite3_bind_int64(write.s, 1, sqlite3_column_int64(read.s, 0));
        BindText(write.s, 2, publicId);
        BindBlob(write.s, 3, hash);
        BindText(write.s, 4, ColumnText(read.s, 2));
        sqlite3_bind_int64(write.s, 5, sqlite3_column_int64(read.s, 3));
        written = sqlite3_step(write.s);
      }
      if (written != SQLITE_DONE) return fail("copy a record");
      ++records;
    }
    if (rc != SQLITE_DONE) return fail("read a record");
  }
  bool hasCreateKeys = false;  // added late in version 1: an older file may lack it
  if (!TableExists("create_keys", hasCreateKeys)) return fail("look for create keys");
  if (hasCreateKeys) {
    Statement read, write;
    if (sqlite3_prepare_v2(db_, "SELECT key, id FROM create_keys", -1, &read.s, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO create_keys_new (key_hash, sealed) VALUES (?1, ?2)", -1,
                           &write.s, nullptr) != SQLITE_OK) {
      return fail("read the create keys");
    }
    int rc;
    while ((rc = sqlite3_step(read.s)) == SQLITE_ROW) {
      std::string key = ColumnText(read.s, 0), id = ColumnText(read.s, 1);
      // An id of another form could never be sent in an update; its repeat makes a new record.
      if (!IsUserId(id)) continue;
      std::string hash = CreateKeyHash(key);
      if (hash.empty()) return fail("hash a create key");
      ResetOnExit reset{write.s};
      BindBlob(write.s, 1, hash);
      BindBlob(write.s, 2, Seal(id, key));
      if (sqlite3_step(write.s) != SQLITE_DONE) return fail("copy a create key");
    }
    if (rc != SQLITE_DONE) return fail("read a create key");
  }
  // The old table's counter may be past its highest row (the newest records deleted): carry it
  // over, so numbers are still never reused.
  std::string sql =
      "CREATE TEMP TABLE old_sequence AS SELECT seq FROM sqlite_sequence WHERE name = 'users';"
      "DROP TABLE users; DROP TABLE IF EXISTS create_keys;"
      "ALTER TABLE users_new RENAME TO users; ALTER TABLE create_keys_new RENAME TO create_keys;";
  sql += kRankIndex;
  sql +=
      "DELETE FROM sqlite_sequence WHERE name = 'users' AND seq < (SELECT MAX(seq) FROM old_sequence);"
      "INSERT INTO sqlite_sequence (name, seq) SELECT 'users', seq FROM old_sequence "
      "  WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'users');"
      "DROP TABLE old_sequence;"
      "CREATE TABLE schema_version (version INTEGER NOT NULL);"
      "INSERT INTO schema_version (version) VALUES (2);";
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail("swap the tables");
  if (errors_) {
    errors_("store: migrated " + std::to_string(records) + " records from schema version 1 to " +
            std::to_string(kSchemaVersion));
  }
  return true;
}

bool LeaderboardStore::Prepare(std::string& error) {
  struct {
    sqlite3_stmt** stmt;
    const char* sql;
  } const statements[] = {
      {&insert_, "INSERT INTO users (public_id, key_hash, name, score) VALUES (?1, ?2, ?3, ?4)"},
      {&update_, "UPDATE users SET name = ?2, score = MAX(score, ?3) WHERE key_hash = ?1"},
      {&selectOne_, "SELECT seq, public_id, name, score FROM users WHERE key_hash = ?1"},
      {&rank_,
       "SELECT (SELECT COUNT(*) FROM users WHERE score > ?1) + "
       "(SELECT COUNT(*) FROM users WHERE score = ?1 AND seq < ?2) + 1"},
      {&page_, "SELECT public_id, name, score FROM users ORDER BY score DESC, seq ASC LIMIT ?1 OFFSET ?2"},
      {&count_, "SELECT COUNT(*) FROM users"},
      {&selectKey_, "SELECT sealed FROM create_keys WHERE key_hash = ?1"},
      {&insertKey_, "INSERT OR REPLACE INTO create_keys (key_hash, sealed) VALUES (?1, ?2)"},
      {&health_, "SELECT 1 FROM users LIMIT 1"},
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

bool LeaderboardStore::ReadBack(std::string_view key, UserRecord& out, bool& found) {
  ResetOnExit reset{selectOne_};
  BindBlob(selectOne_, 1, KeyHash(key));
  int rc = sqlite3_step(selectOne_);
  found = rc == SQLITE_ROW;
  if (rc == SQLITE_DONE) return true;
  if (rc != SQLITE_ROW) {
    Fail("read a record");
    return false;
  }
  int64_t seq = sqlite3_column_int64(selectOne_, 0);
  out.key = std::string(key);
  out.publicId = ColumnText(selectOne_, 1);
  out.name = ColumnText(selectOne_, 2);
  out.score = static_cast<int32_t>(sqlite3_column_int64(selectOne_, 3));
  return Rank(out.score, seq, out.order);
}

bool LeaderboardStore::InsertNew(const UserInput& in, std::string& key) {
  // Random bits do not collide in practice; the retry only guards the UNIQUE constraints.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string publicId;
    if (!NewRecordKey(key) || !NewPublicId(publicId)) {
      if (errors_) errors_(std::string("store: no random bytes: ") + std::strerror(errno));
      return false;
    }
    std::string hash = KeyHash(key);
    if (hash.empty()) {
      if (errors_) errors_("store: cannot hash a key");
      return false;
    }
    ResetOnExit reset{insert_};
    BindText(insert_, 1, publicId);
    BindBlob(insert_, 2, hash);
    BindText(insert_, 3, in.name);
    sqlite3_bind_int64(insert_, 4, in.score);
    int rc = sqlite3_step(insert_);
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_CONSTRAINT_UNIQUE) {
      Fail("insert");
      return false;
    }
  }
  return false;
}

bool LeaderboardStore::UpdateRow(std::string_view key, const UserInput& in) {
  ResetOnExit reset{update_};
  BindBlob(update_, 1, KeyHash(key));
  BindText(update_, 2, in.name);
  sqlite3_bind_int64(update_, 3, in.score);
  if (sqlite3_step(update_) == SQLITE_DONE) return true;
  Fail("update");
  return false;
}

StoreStatus LeaderboardStore::Create(const UserInput& in, UserRecord& out) {
  std::lock_guard lock(mutex_);
  // IMMEDIATE takes the write lock at once, so a second process cannot deadlock us midway.
  if (!Exec("BEGIN IMMEDIATE")) return StoreStatus::Failed;
  std::string key;
  bool found = false;
  if (!InsertNew(in, key) || !ReadBack(key, out, found) || !found || !Exec("COMMIT")) {
    Exec("ROLLBACK");
    return StoreStatus::Failed;
  }
  return StoreStatus::Ok;
}

StoreStatus LeaderboardStore::CreateOnce(std::string_view idempotencyKey, const UserInput& in, UserRecord& out) {
  std::lock_guard lock(mutex_);
  const std::string createHash = CreateKeyHash(idempotencyKey);
  if (createHash.empty()) return StoreStatus::Failed;
  // One transaction from the look-up to the write: two repeats at once still make one record.
  if (!Exec("BEGIN IMMEDIATE")) return StoreStatus::Failed;
  std::string key;
  bool ok = true;
  {
    ResetOnExit reset{selectKey_};
    BindBlob(selectKey_, 1, createHash);
    int rc = sqlite3_step(selectKey_);
    if (rc == SQLITE_ROW) {
      key = Unseal(ColumnBlob(selectKey_, 0), idempotencyKey).value_or("");
    } else if (rc != SQLITE_DONE) {
      Fail("read a create key");
      ok = false;
    }
  }
  // A repeat answers the first create's key: its first reply may never have reached the client.
  bool found = false;
  if (ok && !key.empty()) ok = UpdateRow(key, in) && ReadBack(key, out, found);
  if (ok && !found) {
    ok = InsertNew(in, key);
    if (ok) {
      ResetOnExit reset{insertKey_};
      BindBlob(insertKey_, 1, createHash);
      BindBlob(insertKey_, 2, Seal(key, idempotencyKey));
      ok = sqlite3_step(insertKey_) == SQLITE_DONE;
      if (!ok) Fail("keep a create key");
    }
    ok = ok && ReadBack(key, out, found) && found;
  }
  if (!ok || !Exec("COMMIT")) {
    Exec("ROLLBACK");
    return StoreStatus::Failed;
  }
  return StoreStatus::Ok;
}

StoreStatus LeaderboardStore::Update(std::string_view key, const UserInput& in, UserRecord& out) {
  std::lock_guard lock(mutex_);
  if (!Exec("BEGIN IMMEDIATE")) return StoreStatus::Failed;
  bool found = false;
  if (!UpdateRow(key, in) || !ReadBack(key, out, found) || !Exec("COMMIT")) {
    Exec("ROLLBACK");
    return StoreStatus::Failed;
  }
  return found ? StoreStatus::Ok : StoreStatus::NotFound;
}

bool LeaderboardStore::Healthy() {
  std::lock_guard lock(mutex_);
  ResetOnExit reset{health_};
  int rc = sqlite3_step(health_);
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return true;
  Fail("health check");
  return false;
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
      u.publicId = ColumnText(page_, 0);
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
