#pragma once
// The player's settings and progress: small integers and strings under string keys, kept in
// "settings.sqlite3" in the game's data folder. Reads come from memory; every write is committed
// to the file at once, so a crash loses nothing. Nothing here ever throws or stops the game: when
// the file can't be had, the store runs from memory and says so in the error log.
//
// One thread uses a store at a time (the game thread). Several processes may share one file.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <variant>

struct sqlite3;

namespace qf {

class SettingsStore {
 public:
  // Opens or creates "settings.sqlite3" in `directory` (created with parents if missing).
  // A file that is not a readable store is moved aside as "settings.sqlite3.broken-N". A store from a
  // newer version of the game is left untouched: this one runs from memory on the defaults.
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
  // "saved": false, so a trace tells which values a crash would lose.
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

  // The process-wide store that game code uses; a memory store until one is set. A store that
  // is destroyed while current stops being current.
  static SettingsStore& Current();
  static void SetCurrent(SettingsStore* store);  // nullptr: back to the built-in memory store

 private:
  using Value = std::variant<int, std::string>;
  using Values = std::map<std::string, Value, std::less<>>;

  bool Open(Values* loadInto);
  bool MoveAside(const std::string& why);
  bool Save(std::string_view key);  // false when the file could not take the write
  bool FileMoved() const;
  void Close();

  std::string path_;
  bool unsavable_ = false;  // a folder was given, but no file could be had there
  int busyTimeoutMs_ = 0;
  sqlite3* db_ = nullptr;
  Values values_;
  // Keys whose last write did not reach the file; the next write that gets through takes them too.
  std::set<std::string, std::less<>> unsaved_;
};

}  // namespace qf
