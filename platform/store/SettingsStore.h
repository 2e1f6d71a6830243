#pragma once
// The player's settings and progress: small integers and strings under string keys, kept in
// "settings.sqlite3" in the game's data folder. Reads come from memory; every write is committed
// to the file at once, so a crash loses nothing. Nothing here ever throws or stops the game: when
// the file can't be had, the store runs from memory and says so in the error log.
//
// One thread uses a store at a time (the game thread). Several processes may share one file. A
// write never waits for another process's lock on it: one that meets the lock stays in memory and
// a thread of the store's writes it, with every write after it in their order, once the lock is
// free.

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "platform/store/BrowserFiles.h"

struct sqlite3;

namespace qf {

class SettingsStore {
 public:
  // Opens or creates "settings.sqlite3" in `directory` (created with parents if missing).
  // A file that is not a readable store is moved aside as "settings.sqlite3.broken-N". A store from a
  // newer version of the game is left untouched: this one runs from memory on the defaults.
  // Opening the file waits up to `busyTimeoutMs` for another process's lock; the writes still
  // waiting for it when the store goes wait at least 10 s.
  explicit SettingsStore(std::string directory, int busyTimeoutMs = 2000);
  // A store that only lives in memory (no file): tests, or when no folder can be had.
  SettingsStore();
  ~SettingsStore();

  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  int GetInt(std::string_view key) const;             // 0 when absent or when the key holds a string
  std::string GetString(std::string_view key) const;  // "" when absent or when it holds an integer
  bool HasKey(std::string_view key) const;
  // Integers and strings share one key space: setting one type replaces the other.
  // Each set emits the trace's "pref" event after its write has committed. A write that cannot reach
  // the file is logged, kept in memory (the game goes on with it) and still traced, with
  // "saved": false, so a trace tells which values a crash would lose; so is one that waits for
  // another process's lock.
  void SetInt(std::string_view key, int value);
  void SetString(std::string_view key, std::string_view value);
  // As SetString, but the trace's "pref" event shows the value as "(hidden)": for values that
  // differ from run to run (random keys), which would break a replayed trace, or that a log must
  // not carry.
  void SetHiddenString(std::string_view key, std::string_view value);
  void DeleteKey(std::string_view key);
  // Keys whose values are credentials (a record's secret key): a recording, which a player may
  // hand to anyone, never copies them. Process-wide, so a store just read from disk knows them.
  static void KeepSecret(std::string_view key);
  static bool IsSecret(std::string_view key);
  // Every key with its value (an int or a string), in key order: what a recording starts from.
  template <typename F>
  void ForEach(F&& visit) const {
    for (const auto& [key, value] : values_) visit(key, value);
  }

  const std::string& FilePath() const;  // "" when running from memory only
  bool Persistent() const;              // false when running from memory only
  // What the player should be told of the values written now: ThisRun when a folder was given
  // but no file could be had there (a store kept in memory by design says Kept), and in the
  // browser whatever the page's storage says.
  using Keeping = BrowserFiles::Keeping;
  Keeping KeepingNow() const;

  // The process-wide store that game code uses; a memory store until one is set. A store that
  // is destroyed while current stops being current.
  static SettingsStore& Current();
  static void SetCurrent(SettingsStore* store);  // nullptr: back to the built-in memory store

 private:
  using Value = std::variant<int, std::string>;
  using Values = std::map<std::string, Value, std::less<>>;
  // Writes not yet in the file: each key's newest value, none for a deleted key.
  using Writes = std::map<std::string, std::optional<Value>, std::less<>>;
  enum class Written { Yes, Busy, Failed };

  bool Open(Values* loadInto, int busyTimeoutMs);
  bool MoveAside(const std::string& why);
  bool Save(std::string_view key);  // false when the write is not in the file (yet)
  // Commits the waiting writes in one transaction on the thread that holds the file: the game's,
  // or the writer's while the lock is held elsewhere. Busy when another process has the lock.
  Written WriteWaiting(std::string& error);
  void WriteOnceFree();  // the writer thread
  void FinishWrites();
  bool FileMoved() const;
  void Close();

  std::string path_;
  bool unsavable_ = false;  // a folder was given, but no file could be had there
  int busyTimeoutMs_ = 0;
  sqlite3* db_ = nullptr;
  Values values_;

  std::mutex mutex_;  // guards what the writer thread shares, below
  std::condition_variable wake_;
  // Writes whose last try did not reach the file; the next that gets through takes them too.
  Writes waiting_;
  bool lockedOut_ = false;  // another process held the lock: the writer thread has the file
  bool stopping_ = false;
  std::string writerError_;  // the writer's failure, for the game thread to log
  std::thread writer_;
};

}  // namespace qf
