#include "server/SqliteStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>

#include "server/RecordKeys.h"

namespace qf::leaderboard {

namespace {

// The schema this service writes. Version 1 had no version table and kept each record's key as
// its listed "_id"; version 2 had no rank counts; version 3 no verified scores. Open migrates
// them all; version 4 kept no verified runs, version 5 no recordings of them, version 6 no daily
// boards, version 7 no boards by period and no hidden records. A newer version is refused: its
// meaning is unknown here.
constexpr int kSchemaVersion = 8;

// Each verified run, by its fingerprint, with the record whose score it proved.
constexpr const char* kRunsSchema = "CREATE TABLE verified_runs (run TEXT PRIMARY KEY, public_id TEXT NOT NULL);";
// The recording of each record's verified score, for anyone to watch: one a record.
constexpr const char* kKeptRunsSchema =
    "CREATE TABLE kept_runs (public_id TEXT PRIMARY KEY, score INTEGER NOT NULL, tag TEXT NOT NULL, "
    "recording TEXT NOT NULL);";
// The daily course's boards (version 7): a record's best verified daily score of each day, and
// when it was set (ties go to the earlier). Ranked by counting within the day: a day's board is
// bounded by the players of one day, and the index keeps the count to that day's rows.
constexpr const char* kDailySchema =
    "CREATE TABLE daily_scores (day TEXT NOT NULL, public_id TEXT NOT NULL, score INTEGER NOT NULL,"
    " at INTEGER NOT NULL, PRIMARY KEY (day, public_id));"
    "CREATE INDEX daily_by_rank ON daily_scores (day, score DESC, at ASC, public_id ASC);";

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

// The board's order as one number per record: K = score * 2^32 + (2^32 - 1 - seq), so a higher
// K ranks higher, and equal scores rank by age. rank_counts holds, for each level L from 1 to 7,
// how many records have each value of K >> 8L: a tree of fan-out 256 over K. The records ahead
// of K are then, at each level, the counts of the at most 255 siblings above K's bucket, plus at
// the bottom the at most 255 records sharing K >> 8 (counted on users_by_rank): a few hundred
// index steps at most, whatever the board's size or its ties. The record at a rank is found by
// walking down the same tree. Level 7 (K >> 56) holds the total.
//
// The triggers keep the counts in the same transaction as every change to users, also one made
// by hand with the sqlite3 shell.
constexpr int kLevels = 7;
constexpr int64_t kMaxSeq = 0xFFFFFFFF;
constexpr const char* kRankCounts = R"sql(
CREATE TABLE rank_levels (level INTEGER PRIMARY KEY);
INSERT INTO rank_levels (level) VALUES (1), (2), (3), (4), (5), (6), (7);
CREATE TABLE rank_counts (
  level  INTEGER NOT NULL,
  bucket INTEGER NOT NULL,
  n      INTEGER NOT NULL,
  PRIMARY KEY (level, bucket)
) WITHOUT ROWID;
)sql";
constexpr const char* kRankCountsFill = R"sql(
INSERT INTO rank_counts (level, bucket, n)
  SELECT l.level, ((u.score << 32) | (4294967295 - u.seq)) >> (8 * l.level) AS b, COUNT(*)
  FROM users AS u, rank_levels AS l WHERE true GROUP BY l.level, b;
)sql";
#define QF_ADD_RANK(R)                                                                          \
  "INSERT INTO rank_counts (level, bucket, n) SELECT level, ((" R ".score << 32) | (4294967295 - " R \
  ".seq)) >> (8 * level), 1 FROM rank_levels WHERE true ON CONFLICT (level, bucket) DO UPDATE SET n = n + 1;"
#define QF_DROP_RANK(R)                                                                               \
  "UPDATE rank_counts SET n = n - 1 WHERE (level, bucket) IN (SELECT level, ((" R ".score << 32) | " \
  "(4294967295 - " R ".seq)) >> (8 * level) FROM rank_levels);"                                      \
  "DELETE FROM rank_counts WHERE n = 0 AND (level, bucket) IN (SELECT level, ((" R ".score << 32) | " \
  "(4294967295 - " R ".seq)) >> (8 * level) FROM rank_levels);"
constexpr const char* kRankTriggers =
    "CREATE TRIGGER users_rank_insert AFTER INSERT ON users BEGIN "
    "SELECT RAISE(ABORT, 'record number out of range') WHERE NEW.seq > 4294967295 OR NEW.seq < 0;" QF_ADD_RANK("NEW")
    " END;"
    "CREATE TRIGGER users_rank_delete AFTER DELETE ON users BEGIN " QF_DROP_RANK("OLD") " END;"
    "CREATE TRIGGER users_rank_update AFTER UPDATE OF score, seq ON users "
    "WHEN OLD.score IS NOT NEW.score OR OLD.seq IS NOT NEW.seq BEGIN "
    "SELECT RAISE(ABORT, 'record number out of range') WHERE NEW.seq > 4294967295 OR NEW.seq < 0;" QF_DROP_RANK(
        "OLD") QF_ADD_RANK("NEW") " END;";
#undef QF_ADD_RANK
#undef QF_DROP_RANK

// Verified scores (version 4): a record's score is verified while verified_score, the score its
// replayed run proved, equals it; a higher score uploaded since is not. They have a count tree of
// their own, the same as rank_counts over verified records only, and a partial index in rank
// order, so a verified-only page costs what a whole-board page does.
#define QF_VERIFIED(R) R ".verified_score = " R ".score"
#define QF_ADD_VERIFIED(R)                                                                         \
  "INSERT INTO verified_counts (level, bucket, n) SELECT level, ((" R ".score << 32) | (4294967295 - " R \
  ".seq)) >> (8 * level), 1 FROM rank_levels WHERE " QF_VERIFIED(R) " ON CONFLICT (level, bucket) DO UPDATE SET n = n + 1;"
#define QF_DROP_VERIFIED(R)                                                                                \
  "UPDATE verified_counts SET n = n - 1 WHERE " QF_VERIFIED(R) " AND (level, bucket) IN (SELECT level, ((" R \
  ".score << 32) | (4294967295 - " R ".seq)) >> (8 * level) FROM rank_levels);"                            \
  "DELETE FROM verified_counts WHERE n = 0 AND (level, bucket) IN (SELECT level, ((" R ".score << 32) | "   \
  "(4294967295 - " R ".seq)) >> (8 * level) FROM rank_levels);"
constexpr const char* kVerifiedSchema =
    "ALTER TABLE users ADD COLUMN verified_score INTEGER;"
    "CREATE TABLE verified_counts ("
    "  level  INTEGER NOT NULL,"
    "  bucket INTEGER NOT NULL,"
    "  n      INTEGER NOT NULL,"
    "  PRIMARY KEY (level, bucket)"
    ") WITHOUT ROWID;"
    "CREATE INDEX verified_by_rank ON users (score DESC, seq ASC) WHERE verified_score = score;"
    "CREATE TRIGGER users_verified_insert AFTER INSERT ON users BEGIN " QF_ADD_VERIFIED("NEW") " END;"
    "CREATE TRIGGER users_verified_delete AFTER DELETE ON users BEGIN " QF_DROP_VERIFIED("OLD") " END;"
    "CREATE TRIGGER users_verified_update AFTER UPDATE OF score, seq, verified_score ON users "
    "WHEN OLD.score IS NOT NEW.score OR OLD.seq IS NOT NEW.seq OR OLD.verified_score IS NOT NEW.verified_score "
    "BEGIN " QF_DROP_VERIFIED("OLD") QF_ADD_VERIFIED("NEW") " END;";
#undef QF_VERIFIED
#undef QF_ADD_VERIFIED
#undef QF_DROP_VERIFIED

// Boards by period (version 6): period_scores holds each record's best score set in a period, on
// the board numbered PeriodBoard(kind, start), and period_counts the same tree as rank_counts for
// each board: board number * 2 for all its rows, * 2 + 1 for its verified ones, so a period's
// pages and ranks cost what the whole board's do. Ties rank by the record's age, as there.
// Rows of a record that goes (removed or hidden) go with it. Old periods are pruned whole: with
// a row in period_pruning, deletes skip the counts, which are deleted by board beside them.
// Hidden records wait whole in hidden_users and hidden_period_scores, off every count.
#define QF_PERIOD_KEY(R) "((" R ".score << 32) | (4294967295 - " R ".seq)) >> (8 * level)"
#define QF_PERIOD_VERIFIED(R) R ".verified_score = " R ".score"
#define QF_ADD_PERIOD(R, B, WHERE) \
  "INSERT INTO period_counts (board, level, bucket, n) SELECT " B ", level, " QF_PERIOD_KEY(R) ", 1 "          \
  "FROM rank_levels WHERE " WHERE " ON CONFLICT (board, level, bucket) DO UPDATE SET n = n + 1;"
#define QF_DROP_PERIOD(R, B, WHERE) \
  "UPDATE period_counts SET n = n - 1 WHERE " WHERE " AND (board, level, bucket) IN (SELECT " B ", level, "        \
  QF_PERIOD_KEY(R) " FROM rank_levels);"                                                                         \
  "DELETE FROM period_counts WHERE n = 0 AND (board, level, bucket) IN (SELECT " B ", level, " QF_PERIOD_KEY(R) \
  " FROM rank_levels);"
constexpr const char* kPeriodSchema =
    "CREATE TABLE period_scores ("
    "  board          INTEGER NOT NULL,"
    "  seq            INTEGER NOT NULL,"
    "  score          INTEGER NOT NULL,"
    "  verified_score INTEGER,"
    "  PRIMARY KEY (board, seq)"
    ") WITHOUT ROWID;"
    "CREATE INDEX period_by_rank ON period_scores (board, score DESC, seq ASC);"
    "CREATE INDEX period_verified_by_rank ON period_scores (board, score DESC, seq ASC) WHERE verified_score = score;"
    "CREATE INDEX period_by_record ON period_scores (seq);"
    "CREATE TABLE period_counts ("
    "  board  INTEGER NOT NULL,"
    "  level  INTEGER NOT NULL,"
    "  bucket INTEGER NOT NULL,"
    "  n      INTEGER NOT NULL,"
    "  PRIMARY KEY (board, level, bucket)"
    ") WITHOUT ROWID;"
    "CREATE TABLE period_pruning (board INTEGER);"
    "CREATE TRIGGER period_rank_insert AFTER INSERT ON period_scores BEGIN " QF_ADD_PERIOD(
        "NEW", "NEW.board * 2", "true") QF_ADD_PERIOD("NEW", "NEW.board * 2 + 1", QF_PERIOD_VERIFIED("NEW")) " END;"
    "CREATE TRIGGER period_rank_delete AFTER DELETE ON period_scores "
    "WHEN NOT EXISTS (SELECT 1 FROM period_pruning) BEGIN " QF_DROP_PERIOD("OLD", "OLD.board * 2", "true")
        QF_DROP_PERIOD("OLD", "OLD.board * 2 + 1", QF_PERIOD_VERIFIED("OLD")) " END;"
    "CREATE TRIGGER period_rank_update AFTER UPDATE OF board, seq, score, verified_score ON period_scores BEGIN "
        QF_DROP_PERIOD("OLD", "OLD.board * 2", "true") QF_DROP_PERIOD("OLD", "OLD.board * 2 + 1",
        QF_PERIOD_VERIFIED("OLD")) QF_ADD_PERIOD("NEW", "NEW.board * 2", "true")
        QF_ADD_PERIOD("NEW", "NEW.board * 2 + 1", QF_PERIOD_VERIFIED("NEW")) " END;"
    "CREATE TRIGGER users_period_delete AFTER DELETE ON users BEGIN "
    "DELETE FROM period_scores WHERE seq = OLD.seq; END;"
    "CREATE TABLE hidden_users ("
    "  seq            INTEGER PRIMARY KEY,"
    "  public_id      TEXT NOT NULL UNIQUE,"
    "  key_hash       BLOB NOT NULL,"
    "  name           TEXT NOT NULL,"
    "  score          INTEGER NOT NULL,"
    "  verified_score INTEGER"
    ");"
    "CREATE TABLE hidden_period_scores ("
    "  board          INTEGER NOT NULL,"
    "  seq            INTEGER NOT NULL,"
    "  score          INTEGER NOT NULL,"
    "  verified_score INTEGER,"
    "  PRIMARY KEY (board, seq)"
    ") WITHOUT ROWID;";
#undef QF_PERIOD_KEY
#undef QF_PERIOD_VERIFIED
#undef QF_ADD_PERIOD
#undef QF_DROP_PERIOD

// The statements of one walk over a count tree and the rows it counts (see Rank, AtOffset and
// ReadFrom below), in this order.
enum WalkStep {
  kCountAbove,
  kCountTies,
  kBuckets,
  kBucketsUp,
  kTieAt,
  kTieAtUp,
  kPageTies,
  kPageBelow,
  kTotal,
  kSteps
};

// The walk over a period's board: ?9 is its board number, ?8 its count tree's.
std::array<std::string, kSteps> PeriodWalkSql(bool verified) {
  const std::string only = verified ? "p.verified_score = p.score AND " : "";
  const std::string rows = "FROM period_scores AS p WHERE " + only + "p.board = ?9 AND ";
  // CROSS JOIN keeps period_scores the outer loop, read in rank order from its index.
  const std::string page =
      "SELECT u.public_id, u.name, p.score, p.verified_score IS p.score "
      "FROM period_scores AS p CROSS JOIN users AS u ON u.seq = p.seq WHERE " +
      only + "p.board = ?9 AND ";
  return {
      "SELECT COALESCE(SUM(n), 0) FROM period_counts WHERE board = ?8 AND level = ?1 AND bucket > ?2 AND bucket <= ?3",
      "SELECT COUNT(*) " + rows + "p.score = ?1 AND p.seq >= ?2 AND p.seq < ?3",
      "SELECT bucket, n FROM period_counts WHERE board = ?8 AND level = ?1 AND bucket BETWEEN ?2 AND ?3 "
      "ORDER BY bucket DESC",
      "SELECT bucket, n FROM period_counts WHERE board = ?8 AND level = ?1 AND bucket BETWEEN ?2 AND ?3 ORDER BY "
      "bucket",
      "SELECT p.seq " + rows + "p.score = ?1 AND p.seq BETWEEN ?2 AND ?3 ORDER BY p.seq LIMIT 1 OFFSET ?4",
      "SELECT p.seq " + rows + "p.score = ?1 AND p.seq BETWEEN ?2 AND ?3 ORDER BY p.seq DESC LIMIT 1 OFFSET ?4",
      page + "p.score = ?1 AND p.seq >= ?2 ORDER BY p.seq LIMIT ?3",
      page + "p.score < ?1 ORDER BY p.score DESC, p.seq ASC LIMIT ?2",
      "SELECT COALESCE(SUM(n), 0) FROM period_counts WHERE board = ?8 AND level = 7",
  };
}
// The change log (see LeaderboardStore::ReadChanges): a row for each record a commit changed,
// numbered in commit order (one writer at a time holds the file). It sits beside the versioned
// schema, set up at every open if missing, so a board an older service also writes to keeps it
// whole through the same triggers.
constexpr const char* kChangeLog = R"sql(
CREATE TABLE IF NOT EXISTS board_changes (change INTEGER PRIMARY KEY AUTOINCREMENT, seq INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS board_changes_pruned (through INTEGER NOT NULL);
INSERT INTO board_changes_pruned (through) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM board_changes_pruned);
CREATE TRIGGER IF NOT EXISTS users_change_insert AFTER INSERT ON users BEGIN
  INSERT INTO board_changes (seq) VALUES (NEW.seq); END;
CREATE TRIGGER IF NOT EXISTS users_change_delete AFTER DELETE ON users BEGIN
  INSERT INTO board_changes (seq) VALUES (OLD.seq); END;
CREATE TRIGGER IF NOT EXISTS users_change_update AFTER UPDATE ON users BEGIN
  INSERT INTO board_changes (seq) VALUES (OLD.seq);
  INSERT INTO board_changes (seq) SELECT NEW.seq WHERE NEW.seq IS NOT OLD.seq; END;
)sql";

int64_t OrderKey(int64_t score, int64_t seq) { return (score << 32) | (kMaxSeq - seq); }

// The most writes one transaction takes: a bound on how long the first of them waits.
constexpr size_t kMostWritesPerCommit = 512;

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

struct SqliteStore::Connection {
  sqlite3* db = nullptr;
  SqliteStore::ErrorSink* errors = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* update = nullptr;
  sqlite3_stmt* selectOne = nullptr;
  sqlite3_stmt* countAbove = nullptr;
  sqlite3_stmt* countTies = nullptr;
  sqlite3_stmt* buckets = nullptr;
  sqlite3_stmt* bucketsUp = nullptr;
  sqlite3_stmt* tieAt = nullptr;
  sqlite3_stmt* tieAtUp = nullptr;
  sqlite3_stmt* pageTies = nullptr;
  sqlite3_stmt* pageBelow = nullptr;
  sqlite3_stmt* total = nullptr;
  sqlite3_stmt* selectKey = nullptr;
  sqlite3_stmt* insertKey = nullptr;
  sqlite3_stmt* health = nullptr;
  sqlite3_stmt* markVerified = nullptr;
  // The same walks over verified records only.
  sqlite3_stmt* vBuckets = nullptr;
  sqlite3_stmt* vBucketsUp = nullptr;
  sqlite3_stmt* vTieAt = nullptr;
  sqlite3_stmt* vTieAtUp = nullptr;
  sqlite3_stmt* vPageTies = nullptr;
  sqlite3_stmt* vPageBelow = nullptr;
  sqlite3_stmt* vTotal = nullptr;
  sqlite3_stmt* vCountAbove = nullptr;
  sqlite3_stmt* vCountTies = nullptr;
  // Writes to the boards by period.
  sqlite3_stmt* filePeriod = nullptr;
  sqlite3_stmt* verifyPeriods = nullptr;
  // The walks over a period's board, of all its rows and of the verified ones.
  std::array<std::array<sqlite3_stmt*, kSteps>, 2> periodWalks{};
  sqlite3_stmt* changes = nullptr;
  sqlite3_stmt* prunedThrough = nullptr;

  // One walk's statements, and the numbers of the period board they read (none for the whole board).
  struct Walk {
    std::array<sqlite3_stmt*, kSteps> s{};
    int64_t board = 0, counts = 0;
    sqlite3_stmt* operator[](WalkStep step) const {
      sqlite3_stmt* st = s[step];
      if (sqlite3_bind_parameter_count(st) >= 8) sqlite3_bind_int64(st, 8, counts);
      if (sqlite3_bind_parameter_count(st) >= 9) sqlite3_bind_int64(st, 9, board);
      return st;
    }
  };
  Walk WholeBoard(bool verified) const {
    if (verified)
      return {{vCountAbove, vCountTies, vBuckets, vBucketsUp, vTieAt, vTieAtUp, vPageTies, vPageBelow, vTotal}};
    return {{countAbove, countTies, buckets, bucketsUp, tieAt, tieAtUp, pageTies, pageBelow, total}};
  }
  Walk PeriodBoardWalk(int64_t board, bool verified) const {
    return {periodWalks[verified ? 1 : 0], board, board * 2 + (verified ? 1 : 0)};
  }

  ~Connection() {
    for (const auto& walk : periodWalks) {
      for (sqlite3_stmt* s : walk) sqlite3_finalize(s);
    }
    for (sqlite3_stmt* s : {vCountAbove, vCountTies, filePeriod, verifyPeriods, changes, prunedThrough}) {
      sqlite3_finalize(s);
    }
    for (sqlite3_stmt* s : {insert,   update,     selectOne, countAbove, countTies, buckets,    bucketsUp, tieAt,
                            tieAtUp,  pageTies,   pageBelow, total,      selectKey, insertKey,  health,    markVerified,
                            vBuckets, vBucketsUp, vTieAt,    vTieAtUp,   vPageTies, vPageBelow, vTotal}) {
      sqlite3_finalize(s);
    }
    if (db) sqlite3_close(db);
  }

  bool Open(const std::string& path, std::string& error) {
    // NOMUTEX: one thread at a time uses a connection (the writer's, or a reader on loan).
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
      error = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : std::string("out of memory"));
      return false;
    }
    sqlite3_extended_result_codes(db, 1);
    // Another process (a backup, a second server) may hold the file for a moment.
    sqlite3_busy_timeout(db, 5000);
    return true;
  }

  bool Exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    Fail(sql);
    return false;
  }

  void Fail(std::string_view what) {
    if (errors && *errors) (*errors)("store: " + std::string(what) + ": " + sqlite3_errmsg(db));
  }

  bool Prepare(std::string& error) {
    struct {
      sqlite3_stmt** stmt;
      const char* sql;
    } const statements[] = {
        {&insert, "INSERT INTO users (public_id, key_hash, name, score) VALUES (?1, ?2, ?3, ?4)"},
        {&update, "UPDATE users SET name = ?2, score = MAX(score, ?3) WHERE key_hash = ?1"},
        {&selectOne, "SELECT seq, public_id, name, score, verified_score IS score FROM users WHERE key_hash = ?1"},
        // SEARCH rank_counts USING PRIMARY KEY (level=? AND bucket>? AND bucket<?)
        {&countAbove, "SELECT COALESCE(SUM(n), 0) FROM rank_counts WHERE level = ?1 AND bucket > ?2 AND bucket <= ?3"},
        // SEARCH users USING COVERING INDEX users_by_rank (score=? AND seq>? AND seq<?)
        {&countTies, "SELECT COUNT(*) FROM users WHERE score = ?1 AND seq >= ?2 AND seq < ?3"},
        // SEARCH rank_counts USING PRIMARY KEY (level=? AND bucket>? AND bucket<?)
        {&buckets,
         "SELECT bucket, n FROM rank_counts WHERE level = ?1 AND bucket BETWEEN ?2 AND ?3 ORDER BY bucket DESC"},
        {&bucketsUp, "SELECT bucket, n FROM rank_counts WHERE level = ?1 AND bucket BETWEEN ?2 AND ?3 ORDER BY bucket"},
        // SEARCH users USING COVERING INDEX users_by_rank (score=? AND seq>? AND seq<?)
        {&tieAt, "SELECT seq FROM users WHERE score = ?1 AND seq BETWEEN ?2 AND ?3 ORDER BY seq LIMIT 1 OFFSET ?4"},
        {&tieAtUp,
         "SELECT seq FROM users WHERE score = ?1 AND seq BETWEEN ?2 AND ?3 ORDER BY seq DESC LIMIT 1 OFFSET ?4"},
        // SEARCH users USING INDEX users_by_rank (score=? AND seq>?)
        {&pageTies,
         "SELECT public_id, name, score, verified_score IS score FROM users WHERE score = ?1 AND seq >= ?2 "
         "ORDER BY seq LIMIT ?3"},
        // SEARCH users USING INDEX users_by_rank (score<?)
        {&pageBelow,
         "SELECT public_id, name, score, verified_score IS score FROM users WHERE score < ?1 "
         "ORDER BY score DESC, seq ASC LIMIT ?2"},
        {&markVerified, "UPDATE users SET verified_score = ?2 WHERE key_hash = ?1 AND score = ?2"},
        {&vBuckets,
         "SELECT bucket, n FROM verified_counts WHERE level = ?1 AND bucket BETWEEN ?2 AND ?3 ORDER BY bucket DESC"},
        {&vBucketsUp,
         "SELECT bucket, n FROM verified_counts WHERE level = ?1 AND bucket BETWEEN ?2 AND ?3 ORDER BY bucket"},
        // SEARCH users USING INDEX verified_by_rank (score=? AND seq>? AND seq<?)
        {&vTieAt,
         "SELECT seq FROM users WHERE verified_score = score AND score = ?1 AND seq BETWEEN ?2 AND ?3 "
         "ORDER BY seq LIMIT 1 OFFSET ?4"},
        {&vTieAtUp,
         "SELECT seq FROM users WHERE verified_score = score AND score = ?1 AND seq BETWEEN ?2 AND ?3 "
         "ORDER BY seq DESC LIMIT 1 OFFSET ?4"},
        {&vPageTies,
         "SELECT public_id, name, score, 1 FROM users WHERE verified_score = score AND score = ?1 "
         "AND seq >= ?2 ORDER BY seq LIMIT ?3"},
        {&vPageBelow,
         "SELECT public_id, name, score, 1 FROM users WHERE verified_score = score AND score < ?1 "
         "ORDER BY score DESC, seq ASC LIMIT ?2"},
        {&vTotal, "SELECT COALESCE(SUM(n), 0) FROM verified_counts WHERE level = 7"},
        {&vCountAbove,
         "SELECT COALESCE(SUM(n), 0) FROM verified_counts WHERE level = ?1 AND bucket > ?2 AND bucket <= ?3"},
        {&vCountTies,
         "SELECT COUNT(*) FROM users WHERE verified_score = score AND score = ?1 AND seq >= ?2 AND seq < ?3"},
        // A raised score files on its period's board, as that record's best there.
        {&filePeriod,
         "INSERT INTO period_scores (board, seq, score) VALUES (?1, ?2, ?3) ON CONFLICT (board, seq) "
         "DO UPDATE SET score = excluded.score WHERE excluded.score > period_scores.score"},
        {&verifyPeriods,
         "UPDATE period_scores SET verified_score = ?2 WHERE seq = (SELECT seq FROM users WHERE key_hash = ?1) "
         "AND score = ?2"},
        // SEARCH rank_counts USING PRIMARY KEY (level=?)
        {&total, "SELECT COALESCE(SUM(n), 0) FROM rank_counts WHERE level = 7"},
        {&selectKey, "SELECT sealed FROM create_keys WHERE key_hash = ?1"},
        {&insertKey, "INSERT OR REPLACE INTO create_keys (key_hash, sealed) VALUES (?1, ?2)"},
        {&health, "SELECT 1 FROM users LIMIT 1"},
        {&changes,
         "SELECT c.change, c.seq, u.public_id, u.name, u.score, u.verified_score IS u.score FROM board_changes AS c "
         "LEFT JOIN users AS u ON u.seq = c.seq WHERE c.change > ?1 ORDER BY c.change LIMIT ?2"},
        {&prunedThrough, "SELECT COALESCE(MAX(through), 0) FROM board_changes_pruned"},
    };
    for (const auto& s : statements) {
      if (sqlite3_prepare_v3(db, s.sql, -1, SQLITE_PREPARE_PERSISTENT, s.stmt, nullptr) != SQLITE_OK) {
        error = std::string("cannot prepare a query: ") + sqlite3_errmsg(db);
        return false;
      }
    }
    for (int verified = 0; verified < 2; ++verified) {
      const std::array<std::string, kSteps> sql = PeriodWalkSql(verified != 0);
      for (int step = 0; step < kSteps; ++step) {
        if (sqlite3_prepare_v3(db, sql[step].c_str(), -1, SQLITE_PREPARE_PERSISTENT, &periodWalks[verified][step],
                               nullptr) != SQLITE_OK) {
          error = std::string("cannot prepare a query: ") + sqlite3_errmsg(db);
          return false;
        }
      }
    }
    return true;
  }

  // Files a score just set on the boards of its periods (day and week).
  bool FileInPeriods(int64_t seq, int32_t score, const std::array<int64_t, 2>& boards) {
    for (int64_t board : boards) {
      ResetOnExit reset{filePeriod};
      sqlite3_bind_int64(filePeriod, 1, board);
      sqlite3_bind_int64(filePeriod, 2, seq);
      sqlite3_bind_int64(filePeriod, 3, score);
      if (sqlite3_step(filePeriod) != SQLITE_DONE) {
        Fail("file a score by period");
        return false;
      }
    }
    return true;
  }

  // One number from a statement whose bindings are set.
  bool Number(sqlite3_stmt* s, int64_t& out, const char* what) {
    ResetOnExit reset{s};
    if (sqlite3_step(s) != SQLITE_ROW) {
      Fail(what);
      return false;
    }
    out = sqlite3_column_int64(s, 0);
    return true;
  }

  bool Total(const Walk& w, int64_t& out) { return Number(w[kTotal], out, "count"); }

  // The rank of the record with this score and creation number: 1 + the records ahead of it.
  bool Rank(const Walk& w, int64_t score, int64_t seq, int64_t& rank) {
    const int64_t k = OrderKey(score, seq);
    rank = 1;
    for (int level = 1; level <= kLevels; ++level) {
      int64_t bucket = k >> (8 * level), ahead = 0;
      sqlite3_stmt* countAbove = w[kCountAbove];
      sqlite3_bind_int(countAbove, 1, level);
      sqlite3_bind_int64(countAbove, 2, bucket);
      sqlite3_bind_int64(countAbove, 3, bucket | 255);
      if (!Number(countAbove, ahead, "rank")) return false;
      rank += ahead;
    }
    // Those sharing K >> 8 and ahead of it: the same score, up to 255 older records.
    int64_t low = kMaxSeq - ((kMaxSeq - seq) | 255), ties = 0;
    sqlite3_stmt* countTies = w[kCountTies];
    sqlite3_bind_int64(countTies, 1, score);
    sqlite3_bind_int64(countTies, 2, low);
    sqlite3_bind_int64(countTies, 3, seq);
    if (!Number(countTies, ties, "rank")) return false;
    rank += ties;
    return true;
  }

  // The score and creation number of the record after `offset` others (offset < total). Each
  // level's buckets are walked from both ends of the range at once, a step each in turn, until
  // one end comes to the record's bucket: twice the steps from the nearer end, so the top and
  // the bottom of the board cost two steps a level, and no record more than the range's buckets.
  bool AtOffset(const Walk& w, int64_t offset, int64_t total, int64_t& score, int64_t& seq) {
    auto disagree = [this] {
      if (errors && *errors) (*errors)("store: the rank counts disagree with the records");
      return false;
    };
    int64_t low = 0, high = 255, within = total;  // `within`: the records in [low, high]
    for (int level = kLevels; level >= 1; --level) {
      sqlite3_stmt* down = w[kBuckets];
      sqlite3_stmt* up = w[kBucketsUp];
      ResetOnExit resetDown{down}, resetUp{up};
      for (sqlite3_stmt* s : {down, up}) {
        sqlite3_bind_int(s, 1, level);
        sqlite3_bind_int64(s, 2, low);
        sqlite3_bind_int64(s, 3, high);
      }
      // The records still to pass from the top and from the bottom.
      int64_t fromTop = offset, fromBottom = within - 1 - offset;
      bool found = false;
      for (int turn = 0; !found; ++turn) {
        sqlite3_stmt* s = turn % 2 == 0 ? down : up;
        int64_t& skip = turn % 2 == 0 ? fromTop : fromBottom;
        int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE) return disagree();
        if (rc != SQLITE_ROW) {
          Fail("find a rank");
          return false;
        }
        int64_t n = sqlite3_column_int64(s, 1);
        if (skip >= n) {
          skip -= n;
          continue;
        }
        low = sqlite3_column_int64(s, 0) << 8;
        high = low | 255;
        offset = s == down ? skip : n - 1 - skip;
        within = n;
        found = true;
      }
    }
    // [low, high] is now a range of K within one score: at most 256 records there, oldest first.
    score = low >> 32;
    const bool down = offset < within - offset;
    sqlite3_stmt* s = w[down ? kTieAt : kTieAtUp];
    ResetOnExit reset{s};
    sqlite3_bind_int64(s, 1, score);
    sqlite3_bind_int64(s, 2, kMaxSeq - (high & kMaxSeq));
    sqlite3_bind_int64(s, 3, kMaxSeq - (low & kMaxSeq));
    sqlite3_bind_int64(s, 4, down ? offset : within - 1 - offset);
    int rc = sqlite3_step(s);
    if (rc != SQLITE_ROW) {
      if (rc == SQLITE_DONE) return disagree();
      Fail("find a rank");
      return false;
    }
    seq = sqlite3_column_int64(s, 0);
    return true;
  }

  // Up to `limit` records from (score, seq) on, in rank order: the rest of its ties, then those
  // below. Both are ranges of users_by_rank, so the cost is the page's rows, not its depth.
  bool ReadFrom(const Walk& w, int64_t score, int64_t seq, int limit, std::vector<UserRecord>& out) {
    sqlite3_stmt* pageTies = w[kPageTies];
    auto readRows = [&](sqlite3_stmt* s) {
      int rc;
      while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        UserRecord u;
        u.publicId = ColumnText(s, 0);
        u.name = ColumnText(s, 1);
        u.score = static_cast<int32_t>(sqlite3_column_int64(s, 2));
        u.verified = sqlite3_column_int(s, 3) != 0;
        out.push_back(std::move(u));
      }
      if (rc == SQLITE_DONE) return true;
      Fail("page");
      return false;
    };
    {
      ResetOnExit reset{pageTies};
      sqlite3_bind_int64(pageTies, 1, score);
      sqlite3_bind_int64(pageTies, 2, seq);
      sqlite3_bind_int(pageTies, 3, limit);
      if (!readRows(pageTies)) return false;
    }
    int rest = limit - static_cast<int>(out.size());
    if (rest <= 0) return true;
    sqlite3_stmt* pageBelow = w[kPageBelow];
    ResetOnExit reset{pageBelow};
    sqlite3_bind_int64(pageBelow, 1, score);
    sqlite3_bind_int(pageBelow, 2, rest);
    return readRows(pageBelow);
  }

  // The record whose key is `key`, with its rank.
  bool ReadBack(std::string_view key, UserRecord& out, bool& found, bool ranked) {
    ResetOnExit reset{selectOne};
    BindBlob(selectOne, 1, KeyHash(key));
    int rc = sqlite3_step(selectOne);
    found = rc == SQLITE_ROW;
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) {
      Fail("read a record");
      return false;
    }
    int64_t seq = sqlite3_column_int64(selectOne, 0);
    out.key = std::string(key);
    out.publicId = ColumnText(selectOne, 1);
    out.name = ColumnText(selectOne, 2);
    out.score = static_cast<int32_t>(sqlite3_column_int64(selectOne, 3));
    out.verified = sqlite3_column_int(selectOne, 4) != 0;
    out.order = 0;
    return !ranked || Rank(WholeBoard(false), out.score, seq, out.order);
  }

  bool InsertNew(const UserInput& in, std::string& key, const std::array<int64_t, 2>& periods) {
    // Random bits do not collide in practice; the retry only guards the UNIQUE constraints.
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::string publicId;
      if (!NewRecordKey(key) || !NewPublicId(publicId)) {
        if (errors && *errors) (*errors)(std::string("store: no random bytes: ") + std::strerror(errno));
        return false;
      }
      std::string hash = KeyHash(key);
      if (hash.empty()) {
        if (errors && *errors) (*errors)("store: cannot hash a key");
        return false;
      }
      ResetOnExit reset{insert};
      BindText(insert, 1, publicId);
      BindBlob(insert, 2, hash);
      BindText(insert, 3, in.name);
      sqlite3_bind_int64(insert, 4, in.score);
      int rc = sqlite3_step(insert);
      if (rc == SQLITE_DONE) return FileInPeriods(sqlite3_last_insert_rowid(db), in.score, periods);
      if (rc != SQLITE_CONSTRAINT_UNIQUE) {
        Fail("insert");
        return false;
      }
    }
    return false;
  }

  // `changed`: the key names a record. A score it raises is filed by period.
  bool UpdateRow(std::string_view key, const UserInput& in, const std::array<int64_t, 2>& periods, bool& changed) {
    const std::string hash = KeyHash(key);
    int64_t seq = 0, before = 0;
    {
      ResetOnExit reset{selectOne};
      BindBlob(selectOne, 1, hash);
      const int rc = sqlite3_step(selectOne);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        Fail("read a record");
        return false;
      }
      changed = rc == SQLITE_ROW;
      if (!changed) return true;
      seq = sqlite3_column_int64(selectOne, 0);
      before = sqlite3_column_int64(selectOne, 3);
    }
    ResetOnExit reset{update};
    BindBlob(update, 1, hash);
    BindText(update, 2, in.name);
    sqlite3_bind_int64(update, 3, in.score);
    if (sqlite3_step(update) != SQLITE_DONE) {
      Fail("update");
      return false;
    }
    return in.score <= before || FileInPeriods(seq, in.score, periods);
  }
};

namespace {

using Connection = SqliteStore::Connection;

bool TableExists(sqlite3* db, const char* name, bool& exists) {
  Statement q;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", -1, &q.s, nullptr) !=
      SQLITE_OK) {
    return false;
  }
  BindText(q.s, 1, name);
  int rc = sqlite3_step(q.s);
  exists = rc == SQLITE_ROW;
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

// 0: an empty file.
bool ReadSchemaVersion(sqlite3* db, int& version, std::string& error) {
  bool hasVersion = false, hasUsers = false;
  if (!TableExists(db, "schema_version", hasVersion) || !TableExists(db, "users", hasUsers)) {
    error = std::string("cannot read the schema: ") + sqlite3_errmsg(db);
    return false;
  }
  if (!hasVersion && !hasUsers) {
    // A new board goes only into an empty file: another program's database is not one to add
    // the board's tables to.
    Statement q;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' LIMIT 1", -1, &q.s,
                           nullptr) != SQLITE_OK) {
      error = std::string("cannot read the schema: ") + sqlite3_errmsg(db);
      return false;
    }
    if (sqlite3_step(q.s) == SQLITE_ROW) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(q.s, 0));
      error = std::string("the database holds other things (") + std::string(name ? name : "?").substr(0, 64) +
              ") and no board: give --db a new file or a board's";
      return false;
    }
  }
  if (!hasVersion) {
    version = hasUsers ? 1 : 0;
    return true;
  }
  Statement q;
  if (sqlite3_prepare_v2(db, "SELECT MAX(version) FROM schema_version", -1, &q.s, nullptr) != SQLITE_OK ||
      sqlite3_step(q.s) != SQLITE_ROW || sqlite3_column_type(q.s, 0) != SQLITE_INTEGER) {
    error = "the schema_version table is unreadable or empty";
    return false;
  }
  version = static_cast<int>(sqlite3_column_int64(q.s, 0));
  return true;
}

bool ExecScript(sqlite3* db, const std::string& sql, const char* what, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    error = std::string(what) + ": " + (message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return false;
  }
  return true;
}

bool CreateSchema(sqlite3* db, std::string& error) {
  std::string sql = WithName(kUsersTable, "users") + kRankIndex + WithName(kCreateKeysTable, "create_keys") +
                    kRankCounts + kRankTriggers + kVerifiedSchema + kRunsSchema + kKeptRunsSchema + kDailySchema +
                    kPeriodSchema +
                    "CREATE TABLE schema_version (version INTEGER NOT NULL);"
                    "INSERT INTO schema_version (version) VALUES (" +
                    std::to_string(kSchemaVersion) + ");";
  return ExecScript(db, sql, "schema setup failed", error);
}

bool MigrateFromVersion1(sqlite3* db, std::string& error, const SqliteStore::ErrorSink& errors) {
  // Version 1: users (seq, id, name, score), its id listed and used for updates alike; create_keys
  // (key, id) in plain text. Each record keeps its seq (its age) and its key, now hashed, and gets
  // a public identifier; each create key is kept hashed, with its record's key sealed under it.
  auto fail = [&](const std::string& what) {
    error = "migration from schema version 1 failed: " + what + ": " + sqlite3_errmsg(db);
    return false;
  };
  std::string create = WithName(kUsersTable, "users_new") + WithName(kCreateKeysTable, "create_keys_new");
  if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail("new tables");

  int64_t records = 0;
  {
    Statement read, write;
    if (sqlite3_prepare_v2(db, "SELECT seq, id, name, score FROM users", -1, &read.s, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "INSERT INTO users_new (seq, public_id, key_hash, name, score) VALUES (?1, ?2, ?3, ?4, ?5)",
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
  if (!TableExists(db, "create_keys", hasCreateKeys)) return fail("look for create keys");
  if (hasCreateKeys) {
    Statement read, write;
    if (sqlite3_prepare_v2(db, "SELECT key, id FROM create_keys", -1, &read.s, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO create_keys_new (key_hash, sealed) VALUES (?1, ?2)", -1,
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
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail("swap the tables");
  if (errors) errors("store: migrated " + std::to_string(records) + " records from schema version 1 to 2");
  return true;
}

bool MigrateFromVersion2(sqlite3* db, std::string& error, const SqliteStore::ErrorSink& errors) {
  // Version 2 counted rows for every rank: the counts are built once from the records.
  std::string sql = std::string(kRankCounts) + kRankCountsFill + kRankTriggers +
                    "DELETE FROM schema_version; INSERT INTO schema_version (version) VALUES (3);";
  if (!ExecScript(db, sql, "migration from schema version 2 failed", error)) return false;
  Statement q;
  int64_t records = 0;
  if (sqlite3_prepare_v2(db, "SELECT COALESCE(SUM(n), 0) FROM rank_counts WHERE level = 7", -1, &q.s, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(q.s) == SQLITE_ROW) {
    records = sqlite3_column_int64(q.s, 0);
  }
  if (errors) errors("store: counted the ranks of " + std::to_string(records) + " records (schema version 2 to 3)");
  return true;
}

bool MigrateFromVersion3(sqlite3* db, std::string& error, const SqliteStore::ErrorSink& errors) {
  // No score is verified yet: the new counts start empty.
  std::string sql = std::string(kVerifiedSchema) + "DELETE FROM schema_version; INSERT INTO schema_version (version) VALUES (4);";
  if (!ExecScript(db, sql, "migration from schema version 3 failed", error)) return false;
  if (errors) errors("store: added verified scores (schema version 3 to 4)");
  return true;
}

bool MigrateFromVersion4(sqlite3* db, std::string& error, const SqliteStore::ErrorSink& errors) {
  std::string sql =
      std::string(kRunsSchema) + "DELETE FROM schema_version; INSERT INTO schema_version (version) VALUES (5);";
  if (!ExecScript(db, sql, "migration from schema version 4 failed", error)) return false;
  if (errors) errors("store: added verified runs (schema version 4 to 5)");
  return true;
}

bool MigrateFromVersion5(sqlite3* db, std::string& error, const SqliteStore::ErrorSink& errors) {
  // Runs verified before are not kept: their scores stay verified, with nothing to watch.
  std::string sql =
      std::string(kKeptRunsSchema) + "DELETE FROM schema_version; INSERT INTO schema_version (version) VALUES (6);";
  if (!ExecScript(db, sql, "migration from schema version 5 failed", error)) return false;
  if (errors) errors("store: added kept recordings of verified runs (schema version 5 to 6)");
  return true;
}

bool MigrateFromVersion6(sqlite3* db, std::string& error, const SqliteStore::ErrorSink& errors) {
  std::string sql =
      std::string(kDailySchema) + "DELETE FROM schema_version; INSERT INTO schema_version (version) VALUES (7);";
  if (!ExecScript(db, sql, "migration from schema version 6 failed", error)) return false;
  if (errors) errors("store: added the daily boards (schema version 6 to 7)");
  return true;
}

bool MigrateFromVersion7(sqlite3* db, std::string& error, const SqliteStore::ErrorSink& errors) {
  // No score has the time it was set: the boards by period start empty.
  std::string sql =
      std::string(kPeriodSchema) + "DELETE FROM schema_version; INSERT INTO schema_version (version) VALUES (8);";
  if (!ExecScript(db, sql, "migration from schema version 7 failed", error)) return false;
  if (errors) errors("store: added boards by period and hidden records (schema version 7 to 8)");
  return true;
}

bool SetUpSchema(Connection& c, std::string& error, const SqliteStore::ErrorSink& errors) {
  // One IMMEDIATE transaction: a second process starting at the same time waits, then finds the
  // schema done.
  if (sqlite3_exec(c.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    error = std::string("cannot lock the database: ") + sqlite3_errmsg(c.db);
    return false;
  }
  int version = 0;
  bool ok = ReadSchemaVersion(c.db, version, error);
  if (ok && version > kSchemaVersion) {
    error = "the board has schema version " + std::to_string(version) + ", newer than this service's " +
            std::to_string(kSchemaVersion) + "; run a newer quadfit-leaderboard";
    ok = false;
  }
  if (ok && version == 0) ok = CreateSchema(c.db, error);
  if (ok && version == 1) {
    ok = MigrateFromVersion1(c.db, error, errors);
    version = 2;
  }
  if (ok && version == 2) {
    ok = MigrateFromVersion2(c.db, error, errors);
    version = 3;
  }
  if (ok && version == 3) {
    ok = MigrateFromVersion3(c.db, error, errors);
    version = 4;
  }
  if (ok && version == 4) {
    ok = MigrateFromVersion4(c.db, error, errors);
    version = 5;
  }
  if (ok && version == 5) {
    ok = MigrateFromVersion5(c.db, error, errors);
    version = 6;
  }
  if (ok && version == 6) {
    ok = MigrateFromVersion6(c.db, error, errors);
    version = 7;
  }
  if (ok && version == 7) ok = MigrateFromVersion7(c.db, error, errors);
  if (ok) ok = ExecScript(c.db, kChangeLog, "cannot set up the change log", error);
  if (!ok || sqlite3_exec(c.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    if (ok) error = std::string("cannot commit the schema: ") + sqlite3_errmsg(c.db);
    sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  return true;
}

}  // namespace

struct SqliteStore::Job {
  std::function<StoreStatus(Connection&)> work;
  std::promise<StoreStatus> done;
};

std::unique_ptr<SqliteStore> SqliteStore::Open(const std::string& path, std::string& error,
                                                         ErrorSink errors) {
  std::unique_ptr<SqliteStore> store(new SqliteStore());
  store->path_ = path;
  store->errors_ = std::move(errors);
  store->writer_ = std::make_unique<Connection>();
  Connection& c = *store->writer_;
  c.errors = &store->errors_;
  if (!c.Open(path, error)) return nullptr;

  sqlite3_stmt* mode = nullptr;
  if (sqlite3_prepare_v2(c.db, "PRAGMA journal_mode=WAL", -1, &mode, nullptr) != SQLITE_OK ||
      sqlite3_step(mode) != SQLITE_ROW) {
    error = path + " is not a usable database: " + sqlite3_errmsg(c.db);
    sqlite3_finalize(mode);
    return nullptr;
  }
  std::string journal = ColumnText(mode, 0);
  sqlite3_finalize(mode);
  // Without WAL, readers would wait for every commit.
  if (journal != "wal") store->Report("store: journal mode is " + journal + ", not wal");
  // secure_delete: freed space is zeroed, so the plain keys a migration drops leave no trace in the
  // file (Debian's default already, set here so the guarantee does not hang on a build option).
  // A larger cache for the writer: a batch of writes touches pages all over a large board.
  if (sqlite3_exec(c.db, "PRAGMA synchronous=FULL; PRAGMA secure_delete=ON; PRAGMA cache_size=-65536", nullptr,
                   nullptr, nullptr) != SQLITE_OK) {
    error = path + ": " + sqlite3_errmsg(c.db);
    return nullptr;
  }
  if (!SetUpSchema(c, error, store->errors_)) {
    error = path + ": " + error;
    return nullptr;
  }
  if (!c.Prepare(error)) return nullptr;
  {
    Statement q;
    if (sqlite3_prepare_v2(c.db, "PRAGMA page_size", -1, &q.s, nullptr) == SQLITE_OK &&
        sqlite3_step(q.s) == SQLITE_ROW && sqlite3_column_int64(q.s, 0) > 0) {
      store->pageBytes_ = static_cast<uintmax_t>(sqlite3_column_int64(q.s, 0));
    }
  }
  // One reader now, so a file that readers cannot use fails here rather than on the first read.
  std::unique_ptr<Connection> reader = store->TakeReader();
  if (!reader) {
    error = path + ": cannot open a reader connection";
    return nullptr;
  }
  store->ReturnReader(std::move(reader));
  // Checkpoints (copying the WAL into the file, and syncing it) run on a connection of their own,
  // so the writer's commits seldom wait for one. Without it, the writer checkpoints as it goes.
  // The connection takes the WAL only once it has read the file: until then a checkpoint on it
  // does nothing at all.
  auto checkpointer = std::make_unique<Connection>();
  checkpointer->errors = &store->errors_;
  std::string ignored;
  const std::string limit = "PRAGMA journal_size_limit=" + std::to_string(kWalBytes);
  if (checkpointer->Open(path, ignored) && checkpointer->Exec("PRAGMA journal_mode=WAL") &&
      checkpointer->Exec(limit.c_str()) && c.Exec(limit.c_str()) && c.Exec("PRAGMA wal_autocheckpoint=0")) {
    // After each commit: a log grown past a quarter of its bound is checkpointed now, not later.
    sqlite3_wal_hook(
        c.db,
        [](void* self, sqlite3*, const char*, int frames) {
          auto* s = static_cast<SqliteStore*>(self);
          s->walFrames_ = frames;
          if (static_cast<uintmax_t>(frames) * s->pageBytes_ >= kWalBytes / 4) s->checkpointWake_.notify_one();
          return SQLITE_OK;
        },
        store.get());
    store->checkpointThread_ = std::thread([s = store.get(), cp = std::move(checkpointer)] { s->CheckpointLoop(*cp); });
  } else {
    c.Exec("PRAGMA wal_autocheckpoint=1000");
  }
  store->writerThread_ = std::thread([s = store.get()] { s->WriterLoop(); });
  return store;
}

SqliteStore::~SqliteStore() {
  if (writerThread_.joinable()) {
    {
      std::lock_guard lock(queueMutex_);
      stopping_ = true;
    }
    queued_.notify_one();
    checkpointWake_.notify_one();
    writerThread_.join();
  }
  if (checkpointThread_.joinable()) checkpointThread_.join();
  idleReaders_.clear();
  // The writer closes last: the last connection to close checkpoints the WAL into the file.
  writer_.reset();
}

void SqliteStore::CheckpointLoop(Connection& c) {
  constexpr auto kEvery = std::chrono::milliseconds(200);
  uint64_t seen = 0, done = 0;
  bool behind = false;  // frames left in the log that no checkpoint has copied yet
  std::unique_lock lock(queueMutex_);
  while (!stopping_) {
    checkpointWake_.wait_for(lock, kEvery);
    const uint64_t commits = commits_;
    // A checkpoint syncs the file, and a page written many times is copied once: one is taken
    // when a quarter of the bound has gathered, or once the writes pause, not after each commit.
    const bool grown = static_cast<uintmax_t>(walFrames_) * pageBytes_ >= kWalBytes / 4;
    const bool quiet = commits == seen;
    seen = commits;
    if (!grown && !(quiet && (commits != done || behind))) continue;
    lock.unlock();
    // PASSIVE copies what no reader still needs and never blocks a reader or the writer; once it
    // has copied everything, the writer's next commit starts the log over (see WriterLoop for a
    // log that keeps growing all the same).
    int frames = 0, copied = 0;
    int rc = SQLITE_OK;
    {
      std::lock_guard one(checkpointMutex_);
      rc = sqlite3_wal_checkpoint_v2(c.db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
    }
    if (rc == SQLITE_OK) {
      done = commits;
      behind = copied < frames;
    } else if ((rc & 0xFF) != SQLITE_BUSY) {
      c.Fail("checkpoint");
    }
    lock.lock();
  }
}

void SqliteStore::PruneIfDue(Connection& c) {
  // Checked once a minute of the clock: a period ends on the hour, and a late prune only keeps
  // rows that no read can ask for any more (the service refuses periods past their time).
  const int64_t now = Clock().Now();
  if (now < nextPrune_) return;
  nextPrune_ = now + 60;
  const int64_t keep = int64_t{Clock().keepDays} * kDaySeconds;
  // The periods that ended more than keepDays ago: days that began before ?1, weeks before ?2.
  // Board numbers are start * 2 + kind, their counts' board * 2 + verified.
  static constexpr const char* kPrune =
      "INSERT INTO period_pruning (board) VALUES (0);"
      "DELETE FROM period_counts WHERE board < ?1 * 4 AND ((board >> 1) & 1) = 0;"
      "DELETE FROM period_counts WHERE board < ?2 * 4 AND ((board >> 1) & 1) = 1;"
      "DELETE FROM period_scores WHERE board < ?1 * 2 AND (board & 1) = 0;"
      "DELETE FROM period_scores WHERE board < ?2 * 2 AND (board & 1) = 1;"
      "DELETE FROM hidden_period_scores WHERE board < ?1 * 2 AND (board & 1) = 0;"
      "DELETE FROM hidden_period_scores WHERE board < ?2 * 2 AND (board & 1) = 1;"
      "DELETE FROM period_pruning;";
  if (!c.Exec("SAVEPOINT prune")) return;
  bool ok = true;
  for (const char* next = kPrune; ok && next && *next;) {
    sqlite3_stmt* q = nullptr;
    ok = sqlite3_prepare_v2(c.db, next, -1, &q, &next) == SQLITE_OK;
    if (ok && q) {
      // Each statement names ?1, or ?2 (and so has room for both).
      if (sqlite3_bind_parameter_count(q) >= 1)
        sqlite3_bind_int64(q, 1, now - keep - PeriodLength(PeriodKind::Day) + 1);
      if (sqlite3_bind_parameter_count(q) >= 2)
        sqlite3_bind_int64(q, 2, now - keep - PeriodLength(PeriodKind::Week) + 1);
      ok = sqlite3_step(q) == SQLITE_DONE;
    }
    sqlite3_finalize(q);
  }
  if (!ok) {
    c.Fail("prune old periods");
    c.Exec("ROLLBACK TO prune");
  }
  c.Exec("RELEASE prune");
}

void SqliteStore::Report(std::string_view line) {
  if (errors_) errors_(line);
}

std::unique_ptr<Connection> SqliteStore::TakeReader() {
  {
    std::unique_lock lock(readersMutex_);
    readerFree_.wait(lock, [this] { return !idleReaders_.empty() || openReaders_ < MostReaders(); });
    if (!idleReaders_.empty()) {
      std::unique_ptr<Connection> c = std::move(idleReaders_.back());
      idleReaders_.pop_back();
      return c;
    }
    ++openReaders_;
  }
  auto c = std::make_unique<Connection>();
  c->errors = &errors_;
  std::string error;
  // The file is read into each reader's own page cache, not mapped: a mapping per connection
  // counts the same pages once per connection in the process's resident memory (a 250 MB
  // board read through 64 of them shows as 10 GB), which is what the OOM killer goes by.
  if (!c->Open(path_, error) || !c->Prepare(error) ||
      !c->Exec("PRAGMA query_only=ON; PRAGMA mmap_size=0; PRAGMA cache_size=-8192")) {
    Report("store: " + (error.empty() ? std::string("cannot set up a reader") : error));
    {
      std::lock_guard lock(readersMutex_);
      --openReaders_;
    }
    readerFree_.notify_one();
    return nullptr;
  }
  return c;
}

void SqliteStore::ReturnReader(std::unique_ptr<Connection> c) {
  {
    std::lock_guard lock(readersMutex_);
    idleReaders_.push_back(std::move(c));
  }
  readerFree_.notify_one();
}

size_t SqliteStore::MostReaders() {
  // Reads run on the CPU (the file is in the kernel's cache): more at once than cores gains
  // nothing, and each holds a page cache of its own.
  static const size_t most = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 16);
  return most;
}

StoreStatus SqliteStore::Write(std::function<StoreStatus(Connection&)> work) {
  Job job{std::move(work), {}};
  std::future<StoreStatus> done = job.done.get_future();
  {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(&job);
  }
  queued_.notify_one();
  return done.get();
}

void SqliteStore::WriterLoop() {
  Connection& c = *writer_;
  std::vector<Job*> batch;
  std::vector<StoreStatus> results;
  for (;;) {
    {
      std::unique_lock lock(queueMutex_);
      queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing is left to write
      size_t n = std::min(queue_.size(), kMostWritesPerCommit);
      batch.assign(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    results.assign(batch.size(), StoreStatus::Failed);
    // IMMEDIATE takes the write lock at once, so a second process cannot deadlock us midway.
    if (c.Exec("BEGIN IMMEDIATE")) {
      PruneIfDue(c);
      for (size_t i = 0; i < batch.size(); ++i) {
        // A savepoint each: a write that fails takes back only its own changes.
        if (!c.Exec("SAVEPOINT one_write")) break;
        results[i] = batch[i]->work(c);
        if (results[i] == StoreStatus::Failed) c.Exec("ROLLBACK TO one_write");
        c.Exec("RELEASE one_write");
      }
      if (!c.Exec("COMMIT")) {
        c.Exec("ROLLBACK");
        results.assign(batch.size(), StoreStatus::Failed);
      }
    }
    {
      std::lock_guard lock(queueMutex_);
      ++commits_;
    }
    // Only now, with the batch committed, does any of its writers hear back.
    for (size_t i = 0; i < batch.size(); ++i) batch[i]->done.set_value(results[i]);
    batch.clear();
    // The log starts over only when a commit begins with all of it copied and no reader on an
    // older snapshot: with commits at every moment and readers at every moment that may never
    // be. Past its bound it is copied and emptied here, between batches, where no commit can
    // come in meanwhile: the wait is for the readers of the log, which are short.
    if (static_cast<uintmax_t>(walFrames_) * pageBytes_ >= kWalBytes) {
      std::lock_guard one(checkpointMutex_);  // waits out the thread's copying, if it is under way
      if (sqlite3_wal_checkpoint_v2(c.db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK) {
        walFrames_ = 0;
      } else if ((sqlite3_errcode(c.db) & 0xFF) != SQLITE_BUSY) {
        c.Fail("checkpoint");
      }
    }
  }
}

// The writer's part of a write is only the change: the record and its rank are read back after
// the commit on a reader, in parallel with the writer's next batch. What the reader sees then is
// the write and any committed since.
StoreStatus SqliteStore::ReadAfterWrite(StoreStatus written, const std::string& key, UserRecord& out) {
  if (written != StoreStatus::Ok) return written;
  return Find(key, out);  // NotFound: removed by hand meanwhile
}

StoreStatus SqliteStore::Create(const UserInput& in, UserRecord& out) {
  std::string key;
  const std::array<int64_t, 2> periods = PeriodBoardsNow();
  StoreStatus written =
      Write([&](Connection& c) { return c.InsertNew(in, key, periods) ? StoreStatus::Ok : StoreStatus::Failed; });
  StoreStatus read = ReadAfterWrite(written, key, out);
  return read == StoreStatus::NotFound ? StoreStatus::Failed : read;
}

StoreStatus SqliteStore::CreateOnce(std::string_view idempotencyKey, const UserInput& in, UserRecord& out) {
  const std::string createHash = CreateKeyHash(idempotencyKey);
  if (createHash.empty()) return StoreStatus::Failed;
  std::string key;
  const std::array<int64_t, 2> periods = PeriodBoardsNow();
  // One transaction from the look-up to the write: two repeats at once still make one record.
  StoreStatus written = Write([&](Connection& c) {
    key.clear();
    bool ok = true;
    {
      ResetOnExit reset{c.selectKey};
      BindBlob(c.selectKey, 1, createHash);
      int rc = sqlite3_step(c.selectKey);
      if (rc == SQLITE_ROW) {
        key = Unseal(ColumnBlob(c.selectKey, 0), idempotencyKey).value_or("");
      } else if (rc != SQLITE_DONE) {
        c.Fail("read a create key");
        ok = false;
      }
    }
    // A repeat answers the first create's key: its first reply may never have reached the client.
    bool found = false;
    if (ok && !key.empty()) ok = c.UpdateRow(key, in, periods, found);
    if (ok && !found) {
      ok = c.InsertNew(in, key, periods);
      if (ok) {
        ResetOnExit reset{c.insertKey};
        BindBlob(c.insertKey, 1, createHash);
        BindBlob(c.insertKey, 2, Seal(key, idempotencyKey));
        ok = sqlite3_step(c.insertKey) == SQLITE_DONE;
        if (!ok) c.Fail("keep a create key");
      }
    }
    return ok ? StoreStatus::Ok : StoreStatus::Failed;
  });
  StoreStatus read = ReadAfterWrite(written, key, out);
  return read == StoreStatus::NotFound ? StoreStatus::Failed : read;
}

StoreStatus SqliteStore::Update(std::string_view key, const UserInput& in, UserRecord& out) {
  // Most updates change nothing (the same name, a score no better than the best): those, and keys
  // that name no record, are answered by a reader without waiting for a commit. What a reader
  // sees is committed already.
  if (std::unique_ptr<Connection> r = TakeReader()) {
    bool found = false, ok = r->Exec("BEGIN") && r->ReadBack(key, out, found, ranked_);
    r->Exec("COMMIT");
    ReturnReader(std::move(r));
    if (ok && !found) return StoreStatus::NotFound;
    if (ok && out.name == in.name && out.score >= in.score) return StoreStatus::Ok;
  }
  const std::array<int64_t, 2> periods = PeriodBoardsNow();
  StoreStatus written = Write([&](Connection& c) {
    bool changed = false;
    if (!c.UpdateRow(key, in, periods, changed)) return StoreStatus::Failed;
    return changed ? StoreStatus::Ok : StoreStatus::NotFound;
  });
  return ReadAfterWrite(written, std::string(key), out);
}

StoreStatus SqliteStore::RankOn(PeriodKind kind, int64_t start, std::string_view publicId, int64_t& rank,
                                bool verifiedOnly) {
  std::unique_ptr<Connection> r = TakeReader();
  if (!r) return StoreStatus::Failed;
  const bool period = kind != PeriodKind::All;
  const int64_t board = PeriodBoard(kind, start);
  // Asked for once a board is opened: no statement kept for it.
  const char* sql =
      !period        ? (verifiedOnly ? "SELECT score, seq FROM users WHERE public_id = ?1 AND verified_score = score"
                                     : "SELECT score, seq FROM users WHERE public_id = ?1")
      : verifiedOnly ? "SELECT p.score, p.seq FROM users AS u CROSS JOIN period_scores AS p ON p.seq = u.seq "
                       "WHERE u.public_id = ?1 AND p.board = ?2 AND p.verified_score = p.score"
                     : "SELECT p.score, p.seq FROM users AS u CROSS JOIN period_scores AS p ON p.seq = u.seq "
                       "WHERE u.public_id = ?1 AND p.board = ?2";
  sqlite3_stmt* find = nullptr;
  bool ok = r->Exec("BEGIN") && sqlite3_prepare_v2(r->db, sql, -1, &find, nullptr) == SQLITE_OK;
  bool found = false;
  if (ok) {
    sqlite3_bind_text(find, 1, publicId.data(), static_cast<int>(publicId.size()), SQLITE_TRANSIENT);
    if (period) sqlite3_bind_int64(find, 2, board);
    const int rc = sqlite3_step(find);
    found = rc == SQLITE_ROW;
    ok = found || rc == SQLITE_DONE;
    const Connection::Walk walk = period ? r->PeriodBoardWalk(board, verifiedOnly) : r->WholeBoard(verifiedOnly);
    if (found) ok = r->Rank(walk, sqlite3_column_int64(find, 0), sqlite3_column_int64(find, 1), rank);
    if (!ok) r->Fail("rank a record");
  }
  sqlite3_finalize(find);
  r->Exec("COMMIT");
  ReturnReader(std::move(r));
  if (!ok) return StoreStatus::Failed;
  return found ? StoreStatus::Ok : StoreStatus::NotFound;
}

StoreStatus SqliteStore::RankOf(std::string_view publicId, int64_t& rank, bool verifiedOnly) {
  return RankOn(PeriodKind::All, 0, publicId, rank, verifiedOnly);
}

StoreStatus SqliteStore::PeriodRankOf(PeriodKind kind, int64_t start, std::string_view publicId, int64_t& rank,
                                      bool verifiedOnly) {
  return RankOn(kind, start, publicId, rank, verifiedOnly);
}

bool SqliteStore::Healthy() {
  std::unique_ptr<Connection> r = TakeReader();
  if (!r) return false;
  int rc = sqlite3_step(r->health);
  bool ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
  if (!ok) r->Fail("health check");
  sqlite3_reset(r->health);
  ReturnReader(std::move(r));
  return ok;
}

StoreStatus SqliteStore::Find(std::string_view key, UserRecord& out) {
  std::unique_ptr<Connection> r = TakeReader();
  if (!r) return StoreStatus::Failed;
  bool found = false, ok = r->Exec("BEGIN") && r->ReadBack(key, out, found, ranked_);
  r->Exec("COMMIT");
  ReturnReader(std::move(r));
  if (!ok) return StoreStatus::Failed;
  return found ? StoreStatus::Ok : StoreStatus::NotFound;
}

StoreStatus SqliteStore::MarkVerified(std::string_view key, int32_t score) {
  const std::string hash = KeyHash(key);
  return Write([&](Connection& c) {
    ResetOnExit reset{c.markVerified};
    BindBlob(c.markVerified, 1, hash);
    sqlite3_bind_int64(c.markVerified, 2, score);
    if (sqlite3_step(c.markVerified) != SQLITE_DONE) {
      c.Fail("mark a score verified");
      return StoreStatus::Failed;
    }
    if (sqlite3_changes(c.db) == 0) return StoreStatus::NotFound;
    // The period rows holding that score are proved by the same run.
    ResetOnExit resetPeriods{c.verifyPeriods};
    BindBlob(c.verifyPeriods, 1, hash);
    sqlite3_bind_int64(c.verifyPeriods, 2, score);
    if (sqlite3_step(c.verifyPeriods) != SQLITE_DONE) {
      c.Fail("mark a score verified");
      return StoreStatus::Failed;
    }
    return StoreStatus::Ok;
  });
}

StoreStatus SqliteStore::ClaimRun(std::string_view run, std::string_view publicId, bool& ours) {
  ours = false;
  return Write([&](Connection& c) {
    // Once a verified run: no statement kept for it.
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* owner = nullptr;
    bool ok = sqlite3_prepare_v2(c.db, "INSERT OR IGNORE INTO verified_runs (run, public_id) VALUES (?1, ?2)", -1,
                                 &insert, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(c.db, "SELECT public_id FROM verified_runs WHERE run = ?1", -1, &owner, nullptr) ==
                  SQLITE_OK;
    if (ok) {
      sqlite3_bind_text(insert, 1, run.data(), static_cast<int>(run.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, publicId.data(), static_cast<int>(publicId.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(owner, 1, run.data(), static_cast<int>(run.size()), SQLITE_TRANSIENT);
      ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_step(owner) == SQLITE_ROW;
      if (ok) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(owner, 0));
        ours = text && std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(owner, 0))) == publicId;
      }
    }
    if (!ok) c.Fail("keep a verified run");
    sqlite3_finalize(insert);
    sqlite3_finalize(owner);
    return ok ? StoreStatus::Ok : StoreStatus::Failed;
  });
}

StoreStatus SqliteStore::KeepRun(std::string_view publicId, const KeptRun& run) {
  return Write([&](Connection& c) {
    // Rare (once a verified run): no statement kept for it.
    sqlite3_stmt* keep = nullptr;
    bool ok = sqlite3_prepare_v2(c.db,
                                 "INSERT INTO kept_runs (public_id, score, tag, recording) VALUES (?1, ?2, ?3, ?4) "
                                 "ON CONFLICT (public_id) DO UPDATE SET score = excluded.score, tag = excluded.tag, "
                                 "recording = excluded.recording",
                                 -1, &keep, nullptr) == SQLITE_OK;
    if (ok) {
      sqlite3_bind_text(keep, 1, publicId.data(), static_cast<int>(publicId.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(keep, 2, run.score);
      sqlite3_bind_text(keep, 3, run.tag.data(), static_cast<int>(run.tag.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(keep, 4, run.recording.data(), static_cast<int>(run.recording.size()), SQLITE_TRANSIENT);
      ok = sqlite3_step(keep) == SQLITE_DONE;
    }
    if (!ok) c.Fail("keep a run's recording");
    sqlite3_finalize(keep);
    return ok ? StoreStatus::Ok : StoreStatus::Failed;
  });
}

StoreStatus SqliteStore::ReadRun(std::string_view publicId, KeptRun& out) {
  std::unique_ptr<Connection> r = TakeReader();
  if (!r) return StoreStatus::Failed;
  sqlite3_stmt* read = nullptr;
  bool found = false;
  // Only while the record shows the score its recording proved.
  bool ok = sqlite3_prepare_v2(r->db,
                               "SELECT k.score, k.tag, k.recording FROM kept_runs AS k JOIN users AS u ON "
                               "u.public_id = k.public_id WHERE k.public_id = ?1 AND u.score = k.score AND "
                               "u.verified_score = u.score",
                               -1, &read, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_bind_text(read, 1, publicId.data(), static_cast<int>(publicId.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(read);
    ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
    found = rc == SQLITE_ROW;
    if (found) {
      auto text = [read](int col) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(read, col));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(read, col))) : std::string();
      };
      out.score = static_cast<int32_t>(sqlite3_column_int64(read, 0));
      out.tag = text(1);
      out.recording = text(2);
    }
  }
  if (!ok) r->Fail("read a run's recording");
  sqlite3_finalize(read);
  ReturnReader(std::move(r));
  if (!ok) return StoreStatus::Failed;
  return found ? StoreStatus::Ok : StoreStatus::NotFound;
}

StoreStatus SqliteStore::Remove(std::string_view publicId) {
  return Write([&](Connection& c) {
    // The triggers take it out of the rank counts in the same transaction.
    sqlite3_stmt* remove = nullptr;
    bool ok = sqlite3_prepare_v2(c.db, "DELETE FROM users WHERE public_id = ?1", -1, &remove, nullptr) == SQLITE_OK;
    if (ok) {
      sqlite3_bind_text(remove, 1, publicId.data(), static_cast<int>(publicId.size()), SQLITE_TRANSIENT);
      ok = sqlite3_step(remove) == SQLITE_DONE;
    }
    sqlite3_finalize(remove);
    if (!ok) {
      c.Fail("remove a record");
      return StoreStatus::Failed;
    }
    return sqlite3_changes(c.db) > 0 ? StoreStatus::Ok : StoreStatus::NotFound;
  });
}

StoreStatus SqliteStore::ReadBoard(const std::function<void(BoardRow&)>& each, int64_t& lastChange) {
  std::unique_ptr<Connection> r = TakeReader();
  if (!r) return StoreStatus::Failed;
  // One read transaction: the rows are those of the newest change it sees.
  Statement rows;
  bool ok = r->Exec("BEGIN") && r->Number(r->prunedThrough, lastChange, "read the change log");
  int64_t newest = 0;
  Statement last;
  ok = ok &&
       sqlite3_prepare_v2(r->db, "SELECT COALESCE(MAX(change), 0) FROM board_changes", -1, &last.s, nullptr) ==
           SQLITE_OK &&
       r->Number(last.s, newest, "read the change log") &&
       sqlite3_prepare_v2(r->db, "SELECT seq, public_id, name, score, verified_score IS score FROM users", -1, &rows.s,
                          nullptr) == SQLITE_OK;
  lastChange = std::max(lastChange, newest);
  int rc = SQLITE_DONE;
  BoardRow row;
  while (ok && (rc = sqlite3_step(rows.s)) == SQLITE_ROW) {
    row.seq = sqlite3_column_int64(rows.s, 0);
    row.publicId = ColumnText(rows.s, 1);
    row.name = ColumnText(rows.s, 2);
    row.score = static_cast<int32_t>(sqlite3_column_int64(rows.s, 3));
    row.verified = sqlite3_column_int(rows.s, 4) != 0;
    each(row);
  }
  if (ok && rc != SQLITE_DONE) ok = false;
  if (!ok) r->Fail("read the board");
  r->Exec("COMMIT");
  ReturnReader(std::move(r));
  return ok ? StoreStatus::Ok : StoreStatus::Failed;
}

StoreStatus SqliteStore::ReadChanges(int64_t after, size_t most, std::vector<BoardChange>& out,
                                     int64_t& prunedThrough) {
  out.clear();
  std::unique_ptr<Connection> r = TakeReader();
  if (!r) return StoreStatus::Failed;
  bool ok = r->Exec("BEGIN") && r->Number(r->prunedThrough, prunedThrough, "read the change log");
  if (ok) {
    ResetOnExit reset{r->changes};
    sqlite3_bind_int64(r->changes, 1, after);
    sqlite3_bind_int64(r->changes, 2, static_cast<int64_t>(most));
    int rc;
    while ((rc = sqlite3_step(r->changes)) == SQLITE_ROW) {
      BoardChange& c = out.emplace_back();
      c.change = sqlite3_column_int64(r->changes, 0);
      c.seq = sqlite3_column_int64(r->changes, 1);
      c.gone = sqlite3_column_type(r->changes, 2) == SQLITE_NULL;
      if (c.gone) continue;
      c.row.seq = c.seq;
      c.row.publicId = ColumnText(r->changes, 2);
      c.row.name = ColumnText(r->changes, 3);
      c.row.score = static_cast<int32_t>(sqlite3_column_int64(r->changes, 4));
      c.row.verified = sqlite3_column_int(r->changes, 5) != 0;
    }
    ok = rc == SQLITE_DONE;
    if (!ok) r->Fail("read the change log");
  }
  r->Exec("COMMIT");
  ReturnReader(std::move(r));
  return ok ? StoreStatus::Ok : StoreStatus::Failed;
}

StoreStatus SqliteStore::PruneChanges(int64_t through) {
  return Write([&](Connection& c) {
    Statement drop, mark;
    bool ok =
        sqlite3_prepare_v2(c.db, "DELETE FROM board_changes WHERE change <= ?1", -1, &drop.s, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(c.db, "UPDATE board_changes_pruned SET through = MAX(through, ?1)", -1, &mark.s, nullptr) ==
            SQLITE_OK;
    if (ok) {
      sqlite3_bind_int64(drop.s, 1, through);
      sqlite3_bind_int64(mark.s, 1, through);
      ok = sqlite3_step(drop.s) == SQLITE_DONE && sqlite3_step(mark.s) == SQLITE_DONE;
    }
    if (!ok) c.Fail("prune the change log");
    return ok ? StoreStatus::Ok : StoreStatus::Failed;
  });
}

StoreStatus SqliteStore::ReadPage(int64_t offset, int limit, std::vector<UserRecord>& out, int64_t& total,
                                  bool verifiedOnly) {
  return ReadPeriodPage(PeriodKind::All, 0, offset, limit, out, total, verifiedOnly);
}

StoreStatus SqliteStore::ReadPeriodPage(PeriodKind kind, int64_t start, int64_t offset, int limit,
                                        std::vector<UserRecord>& out, int64_t& total, bool verifiedOnly) {
  out.clear();
  std::unique_ptr<Connection> r = TakeReader();
  if (!r) return StoreStatus::Failed;
  const Connection::Walk walk = kind == PeriodKind::All ? r->WholeBoard(verifiedOnly)
                                                        : r->PeriodBoardWalk(PeriodBoard(kind, start), verifiedOnly);
  // One read transaction, so the count and the rows agree.
  bool ok = r->Exec("BEGIN") && r->Total(walk, total);
  int64_t score = 0, seq = 0;
  if (ok && offset < total) {
    ok = r->AtOffset(walk, offset, total, score, seq) && r->ReadFrom(walk, score, seq, limit, out);
  }
  r->Exec("COMMIT");
  ReturnReader(std::move(r));
  for (size_t i = 0; i < out.size(); ++i) out[i].order = offset + static_cast<int64_t>(i) + 1;
  return ok ? StoreStatus::Ok : StoreStatus::Failed;
}

namespace {

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Runs each statement of `sql` in turn with ?1 bound to `text`; `changes` is the rows the first
// one changed.
bool RunEach(Connection& c, const char* sql, std::string_view text, int& changes) {
  changes = -1;
  for (const char* next = sql; next && *next;) {
    Statement q;
    if (sqlite3_prepare_v2(c.db, next, -1, &q.s, &next) != SQLITE_OK) return false;
    if (!q.s) break;  // only blanks were left
    if (sqlite3_bind_parameter_count(q.s) >= 1) BindText(q.s, 1, text);
    if (sqlite3_step(q.s) != SQLITE_DONE) return false;
    if (changes < 0) changes = sqlite3_changes(c.db);
  }
  return true;
}

bool Exists(Connection& c, const char* sql, std::string_view text, bool& found) {
  Statement q;
  if (sqlite3_prepare_v2(c.db, sql, -1, &q.s, nullptr) != SQLITE_OK) return false;
  BindText(q.s, 1, text);
  const int rc = sqlite3_step(q.s);
  found = rc == SQLITE_ROW;
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

}  // namespace

StoreStatus SqliteStore::SetDailyScore(std::string_view day, std::string_view publicId, int32_t score) {
  return Write([&](Connection& c) {
    sqlite3_stmt* upsert = nullptr;
    bool ok = sqlite3_prepare_v2(c.db,
                                 "INSERT INTO daily_scores (day, public_id, score, at) VALUES (?1, ?2, ?3, ?4) "
                                 "ON CONFLICT (day, public_id) DO UPDATE SET score = excluded.score, at = excluded.at "
                                 "WHERE excluded.score > daily_scores.score",
                                 -1, &upsert, nullptr) == SQLITE_OK;
    if (ok) {
      BindText(upsert, 1, day);
      BindText(upsert, 2, publicId);
      sqlite3_bind_int64(upsert, 3, score);
      sqlite3_bind_int64(upsert, 4, NowMicros());
      ok = sqlite3_step(upsert) == SQLITE_DONE;
    }
    sqlite3_finalize(upsert);
    if (!ok) c.Fail("set a daily score");
    return ok ? StoreStatus::Ok : StoreStatus::Failed;
  });
}

StoreStatus SqliteStore::DropDailyBefore(std::string_view day) {
  return Write([&](Connection& c) {
    sqlite3_stmt* drop = nullptr;
    bool ok = sqlite3_prepare_v2(c.db, "DELETE FROM daily_scores WHERE day < ?1", -1, &drop, nullptr) == SQLITE_OK;
    if (ok) {
      BindText(drop, 1, day);
      ok = sqlite3_step(drop) == SQLITE_DONE;
    }
    sqlite3_finalize(drop);
    if (!ok) c.Fail("drop old daily boards");
    return ok ? StoreStatus::Ok : StoreStatus::Failed;
  });
}

StoreStatus SqliteStore::ReadDailyPage(std::string_view day, int64_t offset, int limit, std::vector<UserRecord>& out,
                                       int64_t& total) {
  out.clear();
  total = 0;
  std::unique_ptr<Connection> r = TakeReader();
  if (!r) return StoreStatus::Failed;
  // A record taken off the board leaves the day's boards too.
  sqlite3_stmt* count = nullptr;
  sqlite3_stmt* page = nullptr;
  bool ok = r->Exec("BEGIN") &&
            sqlite3_prepare_v2(r->db,
                               "SELECT COUNT(*) FROM daily_scores d JOIN users u ON u.public_id = d.public_id "
                               "WHERE d.day = ?1",
                               -1, &count, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(r->db,
                               "SELECT d.public_id, u.name, d.score FROM daily_scores d "
                               "JOIN users u ON u.public_id = d.public_id WHERE d.day = ?1 "
                               "ORDER BY d.score DESC, d.at ASC, d.public_id ASC LIMIT ?2 OFFSET ?3",
                               -1, &page, nullptr) == SQLITE_OK;
  if (ok) {
    BindText(count, 1, day);
    ok = sqlite3_step(count) == SQLITE_ROW;
    if (ok) total = sqlite3_column_int64(count, 0);
  }
  if (ok) {
    BindText(page, 1, day);
    sqlite3_bind_int64(page, 2, limit);
    sqlite3_bind_int64(page, 3, offset);
    int step;
    while ((step = sqlite3_step(page)) == SQLITE_ROW) {
      UserRecord u;
      auto text = [&](int column) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(page, column));
        return t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(page, column))) : std::string();
      };
      u.publicId = text(0);
      u.name = text(1);
      u.score = static_cast<int32_t>(sqlite3_column_int64(page, 2));
      u.verified = true;  // only a replayed run sets a daily score
      u.order = offset + static_cast<int64_t>(out.size()) + 1;
      out.push_back(std::move(u));
    }
    ok = step == SQLITE_DONE;
  }
  sqlite3_finalize(count);
  sqlite3_finalize(page);
  r->Exec("COMMIT");
  ReturnReader(std::move(r));
  return ok ? StoreStatus::Ok : StoreStatus::Failed;
}

StoreStatus SqliteStore::DailyRankOf(std::string_view day, std::string_view publicId, int64_t& rank) {
  std::unique_ptr<Connection> r = TakeReader();
  if (!r) return StoreStatus::Failed;
  sqlite3_stmt* q = nullptr;
  bool ok =
      sqlite3_prepare_v2(r->db,
                         "SELECT (SELECT COUNT(*) FROM daily_scores o JOIN users ou ON ou.public_id = o.public_id "
                         "WHERE o.day = d.day AND (o.score > d.score OR (o.score = d.score AND (o.at < d.at OR "
                         "(o.at = d.at AND o.public_id < d.public_id))))) + 1 "
                         "FROM daily_scores d JOIN users u ON u.public_id = d.public_id "
                         "WHERE d.day = ?1 AND d.public_id = ?2",
                         -1, &q, nullptr) == SQLITE_OK;
  StoreStatus status = StoreStatus::Failed;
  if (ok) {
    BindText(q, 1, day);
    BindText(q, 2, publicId);
    const int step = sqlite3_step(q);
    if (step == SQLITE_ROW) {
      rank = sqlite3_column_int64(q, 0);
      status = StoreStatus::Ok;
    } else if (step == SQLITE_DONE) {
      status = StoreStatus::NotFound;
    }
  }
  sqlite3_finalize(q);
  ReturnReader(std::move(r));
  return status;
}

StoreStatus SqliteStore::Hide(std::string_view publicId, bool hidden) {
  // A record moves whole between users and hidden_users, its period rows beside it; the triggers
  // take it out of every count, and put it back, in the same transaction.
  static constexpr const char* kHide =
      "INSERT INTO hidden_users (seq, public_id, key_hash, name, score, verified_score) "
      "  SELECT seq, public_id, key_hash, name, score, verified_score FROM users WHERE public_id = ?1;"
      "INSERT INTO hidden_period_scores (board, seq, score, verified_score) "
      "  SELECT p.board, p.seq, p.score, p.verified_score FROM users AS u CROSS JOIN period_scores AS p "
      "  ON p.seq = u.seq WHERE u.public_id = ?1;"
      "DELETE FROM users WHERE public_id = ?1;";
  static constexpr const char* kShow =
      "INSERT INTO users (seq, public_id, key_hash, name, score, verified_score) "
      "  SELECT seq, public_id, key_hash, name, score, verified_score FROM hidden_users WHERE public_id = ?1;"
      "INSERT INTO period_scores (board, seq, score, verified_score) "
      "  SELECT p.board, p.seq, p.score, p.verified_score FROM hidden_users AS u CROSS JOIN hidden_period_scores AS p "
      "  ON p.seq = u.seq WHERE u.public_id = ?1;"
      "DELETE FROM hidden_period_scores WHERE seq IN (SELECT seq FROM hidden_users WHERE public_id = ?1);"
      "DELETE FROM hidden_users WHERE public_id = ?1;";
  return Write([&](Connection& c) {
    int moved = 0;
    bool there = false;  // already where it was asked to be
    const bool ok = RunEach(c, hidden ? kHide : kShow, publicId, moved) &&
                    (moved > 0 || Exists(c,
                                         hidden ? "SELECT 1 FROM hidden_users WHERE public_id = ?1"
                                                : "SELECT 1 FROM users WHERE public_id = ?1",
                                         publicId, there));
    if (!ok) {
      c.Fail(hidden ? "hide a record" : "show a record");
      return StoreStatus::Failed;
    }
    if (moved > 0 || there) return StoreStatus::Ok;
    return StoreStatus::NotFound;
  });
}

}  // namespace qf::leaderboard
