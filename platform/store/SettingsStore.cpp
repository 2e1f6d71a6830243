#include "platform/store/SettingsStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "platform/core/Log.h"
#include "platform/core/Trace.h"
#include "platform/store/BrowserFiles.h"

namespace qf {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "settings.sqlite3";
// Marks the file as ours ("QFIT"), so a database some other program left here is never mistaken
// for an empty store and written into.
constexpr int kApplicationId = 0x51464954;
// The layout of the file, kept as its user_version; a later game that changes it raises this.
// An older game leaves such a file alone (a newer game may still be installed and want it) and runs
// on defaults instead of misreading it.
constexpr int kFormat = 1;

SettingsStore* current = nullptr;

using Values = std::map<std::string, std::variant<int, std::string>, std::less<>>;

// The type of each value is kept by the ANY column of a STRICT table.
constexpr const char* kCreateTable =
    "CREATE TABLE settings (key TEXT PRIMARY KEY NOT NULL, value ANY NOT NULL) STRICT";
constexpr const char* kUpsert =
    "INSERT INTO settings (key, value) VALUES (?1, ?2) "
    "ON CONFLICT (key) DO UPDATE SET value = excluded.value";
constexpr const char* kDelete = "DELETE FROM settings WHERE key = ?1";
// How often the writer thread tries a lock that another process holds.
constexpr std::chrono::milliseconds kLockRetry{50};
// How long the writes still waiting when the store goes wait at least. The game has ended and its
// window is gone: waiting costs the player nothing, and losing the changes would.
constexpr int kLastWritesWaitMs = 10'000;

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : rc_(sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr)) {}
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int PrepareResult() const { return rc_; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

void RollbackIfOpen(sqlite3* db) {
  if (!sqlite3_get_autocommit(db)) Exec(db, "ROLLBACK");
}

int QueryInt(sqlite3* db, const char* sql, long long* out) {
  Statement s(db, sql);
  if (s.PrepareResult() != SQLITE_OK) return s.PrepareResult();
  int rc = sqlite3_step(s.get());
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
  *out = sqlite3_column_int64(s.get(), 0);
  return SQLITE_OK;
}

std::string ColumnText(sqlite3_stmt* s, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(s, column))) : std::string();
}

enum class Verdict { Ours, Empty, Broken, Newer, Unavailable };

struct Inspection {
  Verdict verdict;
  std::string why;
};

// Damage means the file has to go; anything else (busy, I/O, permissions) is no fault of the file.
Inspection FromError(sqlite3* db, int rc) {
  int primary = rc & 0xff;
  bool damaged = primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
  return {damaged ? Verdict::Broken : Verdict::Unavailable, sqlite3_errmsg(db)};
}

// Runs inside a read transaction, so another process can't change the file between the checks.
Inspection InspectInTransaction(sqlite3* db, Values* out) {
  long long appId = 0, format = 0, objects = 0;
  if (int rc = QueryInt(db, "PRAGMA application_id", &appId)) return FromError(db, rc);
  if (int rc = QueryInt(db, "PRAGMA user_version", &format)) return FromError(db, rc);
  if (int rc = QueryInt(db, "SELECT count(*) FROM sqlite_schema", &objects)) return FromError(db, rc);
  if (appId == 0 && objects == 0) return {Verdict::Empty, ""};
  if (appId != kApplicationId) return {Verdict::Broken, "it belongs to another program"};
  if (format > kFormat) {
    return {Verdict::Newer, "it comes from a newer version of the game (format " + std::to_string(format) + ")"};
  }
  if (format < kFormat) return {Verdict::Broken, "unknown format " + std::to_string(format)};

  // Damage in pages the load below never reads (the key index) would only show at a later write.
  {
    Statement check(db, "PRAGMA quick_check");
    if (check.PrepareResult() != SQLITE_OK) return FromError(db, check.PrepareResult());
    int rc = sqlite3_step(check.get());
    if (rc != SQLITE_ROW) return FromError(db, rc);
    std::string result = ColumnText(check.get(), 0);
    if (result != "ok") return {Verdict::Broken, "quick_check: " + result};
  }

  Statement rows(db, "SELECT key, value FROM settings");
  if (int rc = rows.PrepareResult()) {
    // Ours, yet without our table: nothing in it can be trusted.
    if ((rc & 0xff) == SQLITE_ERROR) return {Verdict::Broken, sqlite3_errmsg(db)};
    return FromError(db, rc);
  }
  int rc;
  while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
    std::string key = ColumnText(rows.get(), 0);
    switch (sqlite3_column_type(rows.get(), 1)) {
      case SQLITE_INTEGER: {
        long long v = std::clamp<long long>(sqlite3_column_int64(rows.get(), 1), INT_MIN, INT_MAX);
        out->insert_or_assign(std::move(key), static_cast<int>(v));
        break;
      }
      case SQLITE_TEXT:
        out->insert_or_assign(std::move(key), ColumnText(rows.get(), 1));
        break;
      default:
        break;  // Only a hand-edited file holds other types; such values are skipped.
    }
  }
  if (rc != SQLITE_DONE) return FromError(db, rc);
  return {Verdict::Ours, ""};
}

Inspection Inspect(sqlite3* db, Values* out) {
  out->clear();
  if (int rc = Exec(db, "BEGIN")) return FromError(db, rc);
  Inspection result = InspectInTransaction(db, out);
  RollbackIfOpen(db);
  return result;
}

// Makes an empty file ours. Another process may be doing the same: the write lock and the check
// under it make sure only one of them creates the table.
Inspection Create(sqlite3* db) {
  if (int rc = Exec(db, "BEGIN IMMEDIATE")) return FromError(db, rc);
  long long appId = 0, objects = 0;
  int rc = QueryInt(db, "PRAGMA application_id", &appId);
  if (rc == SQLITE_OK) rc = QueryInt(db, "SELECT count(*) FROM sqlite_schema", &objects);
  if (rc == SQLITE_OK && appId == 0 && objects == 0) {
    static const std::string create = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                                      "; PRAGMA user_version = " + std::to_string(kFormat) + "; " +
                                      kCreateTable;
    rc = Exec(db, create.c_str());
  }
  if (rc == SQLITE_OK) rc = Exec(db, "COMMIT");
  if (rc != SQLITE_OK) {
    Inspection failed = FromError(db, rc);
    RollbackIfOpen(db);
    return failed;
  }
  return {Verdict::Ours, ""};
}

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool exists = false;
  bool operator==(const FileId&) const = default;
};

FileId IdOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, true};
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Never replaces `to`: a broken file kept from an earlier run must survive.
bool MoveNoReplace(const std::string& from, const std::string& to, std::error_code& ec) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) {
    ec = std::error_code(errno, std::generic_category());
    return false;
  }
#endif
  // The file system can't do it atomically; check first instead.
  if (Exists(to)) {
    ec = std::make_error_code(std::errc::file_exists);
    return false;
  }
  fs::rename(from, to, ec);
  return !ec;
}

// Keys come from players: quoted, so a log line shows where one ends.
std::string Quoted(std::string_view key) {
  std::string quoted;
  quoted.reserve(key.size() + 2);
  quoted += '"';
  quoted += key;
  quoted += '"';
  return quoted;
}

void TracePref(std::string_view key, Trace::Fields value, bool saved) {
  Trace::Fields fields = Trace::Fields::object();
  fields["key"] = key;
  fields["value"] = std::move(value);
  if (!saved) fields["saved"] = false;
  Trace::Emit("pref", fields);
}

}  // namespace

SettingsStore::SettingsStore() = default;

SettingsStore::SettingsStore(std::string directory, int busyTimeoutMs)
    : busyTimeoutMs_(std::max(0, busyTimeoutMs)) {
  if (BrowserFiles::Now() == Keeping::ThisRun) {
    Log::Error("settings: the browser keeps nothing for this page; settings last only for this run");
    unsavable_ = true;
    return;
  }
  std::error_code ec;
  if (!directory.empty()) fs::create_directories(directory, ec);
  if (ec) {
    Log::Error("settings: cannot create the folder " + directory + " (" + ec.message() +
               "); settings last only for this run");
    unsavable_ = true;
    return;
  }
  path_ = (fs::path(directory) / kFileName).string();
  if (!Open(&values_, busyTimeoutMs_)) {
    Log::Error("settings: running without a settings file; settings last only for this run");
    path_.clear();
    values_.clear();
    unsavable_ = true;
    return;
  }
  Log::Info("settings: " + path_ + " (" + std::to_string(values_.size()) + " values)");
}

SettingsStore::~SettingsStore() {
  if (writer_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
  }
  FinishWrites();
  Close();
  if (current == this) current = nullptr;
}

bool SettingsStore::Open(Values* loadInto, int busyTimeoutMs) {
  // Each round either ends, or moves a broken file aside and tries the fresh one in its place.
  for (int round = 0; round < 3; ++round) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
      Log::Error("settings: cannot open " + path_ + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
      sqlite3_close(db);
      return false;
    }
    sqlite3_extended_result_codes(db, 1);
    // Two games starting on one file wait for each other instead of failing at once.
    sqlite3_busy_timeout(db, busyTimeoutMs);
    // The file comes from disk, where anyone may have put anything: run nothing it defines.
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // Each commit reaches the disk before the write returns, even across a power cut.
    Exec(db, "PRAGMA synchronous = FULL");
    FileId examined = IdOf(path_);

    Values loaded;
    Inspection found = Inspect(db, &loaded);
    for (int tries = 0; found.verdict == Verdict::Empty && tries < 3; ++tries) {
      Inspection made = Create(db);
      found = made.verdict == Verdict::Ours ? Inspect(db, &loaded) : made;
    }
    if (found.verdict == Verdict::Ours) {
      // Writes while the game runs never wait: one that meets a lock is left to the writer thread.
      sqlite3_busy_timeout(db, 0);
      db_ = db;
      if (loadInto) *loadInto = std::move(loaded);
      return true;
    }
    sqlite3_close(db);
    if (found.verdict == Verdict::Newer) {
      Log::Error("settings: " + path_ + ": " + found.why + "; left it untouched, using the defaults for this run");
      return false;
    }
    if (found.verdict != Verdict::Broken) {
      Log::Error("settings: cannot use " + path_ + ": " + found.why);
      return false;
    }
    // Another process may have moved it and made a fresh one already; never move that one.
    if (IdOf(path_) == examined && !MoveAside(found.why)) return false;
  }
  Log::Error("settings: " + path_ + " kept turning out broken; giving up on it");
  return false;
}

bool SettingsStore::MoveAside(const std::string& why) {
  const std::string journal = path_ + "-journal";
  for (int n = 1; n < 100000; ++n) {
    std::string target = path_ + ".broken-" + std::to_string(n);
    // The journal goes next to its file under the name SQLite looks for, so the pair still opens.
    std::string targetJournal = target + "-journal";
    if (Exists(targetJournal)) continue;
    std::error_code ec;
    if (!MoveNoReplace(path_, target, ec)) {
      if (ec == std::errc::file_exists) continue;
      if (ec == std::errc::no_such_file_or_directory) return true;  // Someone else moved it.
      Log::Error("settings: " + path_ + " is not a readable settings store (" + why + ") and cannot be moved to " +
                 target + ": " + ec.message());
      return false;
    }
    Log::Error("settings: " + path_ + " is not a readable settings store (" + why + "); moved it to " + target +
               " and started a fresh one");
    // Left behind, a journal would be played back into the fresh file.
    if (Exists(journal) && !MoveNoReplace(journal, targetJournal, ec)) {
      Log::Error("settings: cannot move " + journal + " to " + targetJournal + ": " + ec.message());
      return false;
    }
    return true;
  }
  Log::Error("settings: no free name to move " + path_ + " aside");
  return false;
}

bool SettingsStore::FileMoved() const {
  int moved = 0;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return false;
  return moved != 0;
}

void SettingsStore::Close() {
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

bool SettingsStore::Save(std::string_view key) {
  // A store kept in memory by design saves nothing and loses nothing; one whose file could not be
  // had tells every write, as a failed write does.
  if (path_.empty()) return !unsavable_;
  std::string writerError;
  {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    waiting_.insert_or_assign(std::string(key), found == values_.end() ? std::nullopt : std::optional(found->second));
    // The writer thread has the file: this goes after the writes waiting there, in order.
    if (lockedOut_) return false;
    writerError = std::exchange(writerError_, {});
  }
  if (!writerError.empty()) Log::Error(writerError);
  const std::string quoted = Quoted(key);

  // Writing on through a file that was deleted or replaced would lose every later change.
  if (db_ && FileMoved()) {
    Log::Error("settings: " + path_ + " was removed or replaced while the game ran");
    Close();
  }
  if (!db_) {
    std::error_code ec;
    fs::path folder = fs::path(path_).parent_path();
    // A folder that is gone stays gone: the player may have removed it on purpose.
    if (!fs::is_directory(folder.empty() ? fs::path(".") : folder, ec)) {
      Log::Error("settings: cannot save " + quoted + ": the folder of " + path_ +
                 " is gone; kept in memory for this run");
      return false;
    }
    if (!Open(nullptr, 0)) {
      Log::Error("settings: cannot save " + quoted + "; kept in memory, will try again on the next change");
      return false;
    }
  }

  std::string error;
  switch (WriteWaiting(error)) {
    case Written::Yes: return true;
    case Written::Busy: {
      {
        std::lock_guard lock(mutex_);
        lockedOut_ = true;
      }
      if (writer_.joinable()) wake_.notify_one();
      else writer_ = std::thread([this] { WriteOnceFree(); });
      Log::Info("settings: another program holds the lock on " + path_ +
                "; changes wait in memory and go to the file once it is free");
      return false;
    }
    case Written::Failed: break;
  }
  Log::Error("settings: cannot save " + quoted + " to " + path_ + ": " + error +
             "; kept in memory, will try again on the next change");
  return false;
}

SettingsStore::Written SettingsStore::WriteWaiting(std::string& error) {
  Writes writes;
  {
    std::lock_guard lock(mutex_);
    writes = waiting_;
  }
  int rc = Exec(db_, "BEGIN IMMEDIATE");
  for (auto it = writes.begin(); rc == SQLITE_OK && it != writes.end(); ++it) {
    Statement s(db_, it->second ? kUpsert : kDelete);
    rc = s.PrepareResult();
    if (rc != SQLITE_OK) break;
    sqlite3_bind_text64(s.get(), 1, it->first.data(), it->first.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (it->second) {
      if (const int* i = std::get_if<int>(&*it->second)) {
        sqlite3_bind_int(s.get(), 2, *i);
      } else {
        const std::string& text = std::get<std::string>(*it->second);
        sqlite3_bind_text64(s.get(), 2, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
      }
    }
    rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  if (rc == SQLITE_OK) rc = Exec(db_, "COMMIT");
  if (rc != SQLITE_OK) {
    error = sqlite3_errmsg(db_);
    RollbackIfOpen(db_);
    return (rc & 0xff) == SQLITE_BUSY ? Written::Busy : Written::Failed;
  }
  {
    // A key set again meanwhile waits on with its newer value.
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : writes) {
      auto it = waiting_.find(key);
      if (it != waiting_.end() && it->second == value) waiting_.erase(it);
    }
  }
  BrowserFiles::Persist();
  return Written::Yes;
}

void SettingsStore::WriteOnceFree() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!lockedOut_) {
      wake_.wait(lock);
      continue;
    }
    lock.unlock();
    std::string error;
    const Written written = WriteWaiting(error);
    lock.lock();
    if (written == Written::Busy) {
      wake_.wait_for(lock, kLockRetry, [this] { return stopping_; });
    } else if (written == Written::Failed) {
      // Back to the game thread, which says so (no log from here) and tries at the next change.
      writerError_ = "settings: cannot save the changes that waited for the lock on " + path_ + ": " + error +
                     "; kept in memory, will try again on the next change";
      lockedOut_ = false;
    } else if (waiting_.empty()) {
      lockedOut_ = false;  // the game thread writes again; what came meanwhile went with this one
    }
  }
}

// The store goes (the game ends): what still waits for the lock may wait for it a while now.
void SettingsStore::FinishWrites() {
  if (!writerError_.empty()) Log::Error(writerError_);
  if (waiting_.empty() || !db_) return;
  sqlite3_busy_timeout(db_, std::max(busyTimeoutMs_, kLastWritesWaitMs));
  std::string error;
  if (WriteWaiting(error) != Written::Yes) {
    Log::Error("settings: the last changes (" + std::to_string(waiting_.size()) + " keys) could not be written to " +
               path_ + ": " + error + "; they are lost");
  }
}

int SettingsStore::GetInt(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return 0;
  const int* value = std::get_if<int>(&it->second);
  return value ? *value : 0;
}

std::string SettingsStore::GetString(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return {};
  const std::string* value = std::get_if<std::string>(&it->second);
  return value ? *value : std::string();
}

bool SettingsStore::HasKey(std::string_view key) const { return values_.find(key) != values_.end(); }

void SettingsStore::SetInt(std::string_view key, int value) {
  values_.insert_or_assign(std::string(key), value);
  // Traced once the write is in the file, so a trace never shows a value that a crash then loses.
  bool saved = Save(key);
  TracePref(key, value, saved);
}

void SettingsStore::SetString(std::string_view key, std::string_view value) {
  values_.insert_or_assign(std::string(key), std::string(value));
  // Traced once the write is in the file, so a trace never shows a value that a crash then loses.
  bool saved = Save(key);
  TracePref(key, value, saved);
}

void SettingsStore::SetHiddenString(std::string_view key, std::string_view value) {
  values_.insert_or_assign(std::string(key), std::string(value));
  // Traced once the write is in the file, so a trace never shows a value that a crash then loses.
  bool saved = Save(key);
  TracePref(key, "(hidden)", saved);
}

namespace {
std::set<std::string, std::less<>>& SecretKeys() {
  static std::set<std::string, std::less<>> keys;
  return keys;
}
}  // namespace

void SettingsStore::KeepSecret(std::string_view key) { SecretKeys().emplace(key); }

bool SettingsStore::IsSecret(std::string_view key) { return SecretKeys().contains(key); }

void SettingsStore::DeleteKey(std::string_view key) {
  if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
  // Written even when unknown here: another process may have set it.
  Save(key);
}

const std::string& SettingsStore::FilePath() const { return path_; }

bool SettingsStore::Persistent() const { return !path_.empty(); }

SettingsStore::Keeping SettingsStore::KeepingNow() const {
  if (unsavable_) return Keeping::ThisRun;
  return path_.empty() ? Keeping::Kept : BrowserFiles::Now();
}

SettingsStore& SettingsStore::Current() {
  if (current) return *current;
  // Never destroyed, so code that runs while statics are torn down at exit can still reach it.
  static SettingsStore* const builtin = new SettingsStore();
  return *builtin;
}

void SettingsStore::SetCurrent(SettingsStore* store) { current = store; }

}  // namespace qf
