#include "platform/store/SettingsStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Log.h"
#include "platform/core/Trace.h"

namespace {

namespace fs = std::filesystem;
using qf::SettingsStore;

// A missing file reads as an empty string, not as a failure, so comparing with bytes known to be
// non-empty also proves that the file exists.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, closed at the end of the statement, so the bytes are on their way to
// the file before a store opens it. The folder must exist already: a failed open goes unreported.
void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

fs::path FileIn(const fs::path& dir) { return dir / "settings.sqlite3"; }

// A second connection to the file, behind the store's back.
class RawDb {
 public:
  // The create flag lets the bad-file cases build a foreign database from nothing. SQLite normally
  // hands back a handle even when opening fails, which is why the message can be read here and the
  // destructor closes in either case.
  explicit RawDb(const fs::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
    }
  }
  ~RawDb() { sqlite3_close(db_); }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (error ? error : "?");
    }
    // SQLite allocates the message and the caller has to release it; freeing null, as after a
    // success, does nothing.
    sqlite3_free(error);
  }

  // The first column of the first row, as text; "<none>" when there is no row.
  std::string Text(const std::string& sql, const std::string& bind = {}) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return "<error>";
    }
    if (sqlite3_bind_parameter_count(s) > 0) {
      sqlite3_bind_text(s, 1, bind.data(), static_cast<int>(bind.size()), SQLITE_TRANSIENT);
    }
    std::string result = "<none>";
    if (sqlite3_step(s) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      result.assign(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(s, 0)));
    }
    // The text pointer dies with the statement, so the copy into result has to come first.
    sqlite3_finalize(s);
    return result;
  }

  std::string Value(const std::string& key) { return Text("SELECT value FROM settings WHERE key = ?1", key); }

 private:
  sqlite3* db_ = nullptr;
};

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "settings-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    qf::Log::SetEcho(false);
    listener_ = qf::Trace::AddListener([this](std::string_view ev, const qf::Trace::Fields& fields) {
      if (ev == "log") (fields.value("level", "") == "error" ? errors_ : infos_).push_back(fields.value("text", ""));
      if (ev == "pref") prefs_.push_back(fields);
    });
  }

  void TearDown() override {
    // The listener captures this fixture, so it has to go before the fixture does.
    qf::Trace::RemoveListener(listener_);
    qf::Log::SetEcho(true);
    std::error_code ec;
    // The error_code form keeps a failed cleanup from throwing out of the teardown.
    fs::remove_all(dir_, ec);
  }

  // The error lines so far, one a line, for failure messages.
  std::string Errors() const {
    std::string all;
    for (auto& e : errors_) all += e + "\n";
    return all;
  }

  // Both texts must be in the same error line, not spread over two; with b left out, a alone
  // decides.
  bool ErrorMentions(const std::string& a, const std::string& b = {}) const {
    for (auto& e : errors_) {
      if (e.find(a) != std::string::npos && e.find(b) != std::string::npos) return true;
    }
    return false;
  }

  fs::path dir_;
  int listener_ = 0;
  std::vector<std::string> errors_, infos_;
  std::vector<qf::Trace::Fields> prefs_;
};

// Gives 255 bytes, 1 to 255, which together are not valid UTF-8. The counter is an int because a
// char could never reach 256 to end the loop.
std::string AllBytesButNul() {
  std::string s;
  for (int c = 1; c < 256; ++c) s += static_cast<char>(c);
  return s;
}

TEST_F(SettingsStoreTest, ValuesSurviveReopenAndAreInTheFileAtOnce) {
  const std::vector<std::pair<std::string, int>> ints = {
      {"zero", 0}, {"negative", -1}, {"lowest", INT_MIN}, {"highest", INT_MAX}};
  const std::vector<std::pair<std::string, std::string>> strings = {
      {"hostile", "x'); DROP TABLE settings;--"},
      {"key'); DELETE FROM settings;--", "hostile key"},
      {"utf8", "Größe — 日本語 🎮"},
      {"名前", "multi-byte key"},
      {"bytes", AllBytesButNul()},
      {"empty", ""},
      {"", "empty key"},
  };
  // HasKey is checked beside the value because 0 and the empty string are also what an absent key
  // reads as.
  auto expectAll = [&](const SettingsStore& s) {
    for (auto& [key, value] : ints) {
      EXPECT_TRUE(s.HasKey(key)) << key;
      EXPECT_EQ(s.GetInt(key), value) << key;
    }
    for (auto& [key, value] : strings) {
      EXPECT_TRUE(s.HasKey(key)) << key;
      EXPECT_EQ(s.GetString(key), value) << key;
    }
  };

  // None of these three folders exists yet, so the store has to make the whole chain.
  const fs::path dir = dir_ / "made" / "with" / "parents";
  {
    SettingsStore store(dir.string());
    ASSERT_TRUE(store.Persistent());
    EXPECT_EQ(store.FilePath(), FileIn(dir).string());
    for (auto& [key, value] : ints) store.SetInt(key, value);
    for (auto& [key, value] : strings) store.SetString(key, value);
    expectAll(store);

    // Committed at once: a second store opened while the first is still open sees everything.
    SettingsStore meanwhile(dir.string());
    expectAll(meanwhile);
  }
  SettingsStore reopened(dir.string());
  expectAll(reopened);
  // Four integers and seven strings make 11 rows: the SQL inside the keys and values was stored as
  // plain text and neither dropped the table nor deleted a row.
  EXPECT_EQ(RawDb(FileIn(dir)).Text("SELECT count(*) FROM settings"), std::to_string(ints.size() + strings.size()));
  EXPECT_TRUE(errors_.empty()) << Errors();
}

TEST_F(SettingsStoreTest, AbsentAndDeletedKeysReadAsZeroAndEmpty) {
  {
    SettingsStore store(dir_.string());
    EXPECT_FALSE(store.HasKey("never"));
    EXPECT_EQ(store.GetInt("never"), 0);
    EXPECT_EQ(store.GetString("never"), "");
    store.SetInt("gone", 5);
    store.SetString("gone too", "x");
    store.DeleteKey("gone");
    store.DeleteKey("gone too");
    // Deleting a key that was never set is no error, as the empty error list at the end confirms.
    store.DeleteKey("never");
    EXPECT_FALSE(store.HasKey("gone"));
  }
  SettingsStore reopened(dir_.string());
  for (const char* key : {"gone", "gone too", "never"}) {
    EXPECT_FALSE(reopened.HasKey(key)) << key;
    EXPECT_EQ(reopened.GetInt(key), 0) << key;
    EXPECT_EQ(reopened.GetString(key), "") << key;
  }
  EXPECT_TRUE(errors_.empty()) << Errors();
}

TEST_F(SettingsStoreTest, SettingOneTypeReplacesTheOther) {
  {
    SettingsStore store(dir_.string());
    store.SetString("to int", "12");
    store.SetInt("to int", 5);
    store.SetInt("to string", 7);
    store.SetString("to string", "seven");
  }
  SettingsStore reopened(dir_.string());
  EXPECT_EQ(reopened.GetInt("to int"), 5);
  // Nothing is converted between the types: the old "12" is gone, and the 5 does not read as "5"
  // but as an empty string.
  EXPECT_EQ(reopened.GetString("to int"), "");
  EXPECT_EQ(reopened.GetInt("to string"), 0);
  EXPECT_EQ(reopened.GetString("to string"), "seven");
  RawDb raw(FileIn(dir_));
  // The getters could hide a number stored as text, so the column type is checked in the file
  // itself.
  EXPECT_EQ(raw.Text("SELECT typeof(value) FROM settings WHERE key = 'to int'"), "integer");
  EXPECT_EQ(raw.Text("SELECT typeof(value) FROM settings WHERE key = 'to string'"), "text");
}

TEST_F(SettingsStoreTest, EverySetEmitsAPrefEventDeleteDoesNot) {
  SettingsStore file(dir_.string());
  SettingsStore memory;
  // A store without a folder must report just as one with a file does, so both go through the same
  // steps.
  for (SettingsStore* store : {&file, &memory}) {
    prefs_.clear();
    store->SetInt("volume", 7);
    store->SetString("name", "7");
    store->SetString("name", "Ada");
    store->DeleteKey("name");
    // Four calls, three events: the delete adds none, and setting "name" twice counts twice.
    ASSERT_EQ(prefs_.size(), 3u);
    // Dumps compare field order and JSON types together.
    EXPECT_EQ(prefs_[0].dump(), R"({"key":"volume","value":7})");
    EXPECT_EQ(prefs_[1].dump(), R"({"key":"name","value":"7"})");
    EXPECT_EQ(prefs_[2].dump(), R"({"key":"name","value":"Ada"})");
  }
}

// What a real store on disk looks like, with enough values to span several pages.
void MakeStore(const fs::path& dir) {
  // The store closes on return, so callers may cut up or overwrite the file's bytes without an
  // open connection in the way.
  SettingsStore store(dir.string());
  store.SetInt("old", 1);
  for (int i = 0; i < 300; ++i) store.SetString("filler " + std::to_string(i), std::string(40, 'f'));
}

struct BadFile {
  const char* name;
  std::function<void(const fs::path& dir)> make;
};

const BadFile kBadFiles[] = {
    {"garbage",
     [](const fs::path& dir) {
       std::string bytes;
       for (int i = 0; i < 1000; ++i) bytes += "not a database " + std::to_string(i) + "\n";
       WriteBytes(FileIn(dir), bytes);
     }},
    {"a few bytes", [](const fs::path& dir) { WriteBytes(FileIn(dir), "nope"); }},
    {"truncated store",
     [](const fs::path& dir) {
       MakeStore(dir);
       std::string bytes = ReadBytes(FileIn(dir));
       // The 300 values alone take 12,000 bytes, so the half that stays still holds the SQLite
       // header and the file looks like a database at first.
       WriteBytes(FileIn(dir), bytes.substr(0, bytes.size() / 2));
     }},
    // Only the key index is hit; reading every value would not notice.
    {"damaged key index",
     [](const fs::path& dir) {
       MakeStore(dir);
       long long root = 0, pageSize = 0;
       {
         // The inner scope closes this connection before the bytes are read and rewritten below.
         RawDb raw(FileIn(dir));
         root = std::stoll(raw.Text("SELECT rootpage FROM sqlite_schema WHERE type = 'index'"));
         pageSize = std::stoll(raw.Text("PRAGMA page_size"));
       }
       std::string bytes = ReadBytes(FileIn(dir));
       // SQLite numbers pages from 1, so page n starts at (n - 1) * pageSize: with root page 3 and
       // pages of 4096 bytes, bytes 8192 to 12287 are overwritten. The file keeps its length.
       bytes.replace(static_cast<size_t>((root - 1) * pageSize), static_cast<size_t>(pageSize),
                     std::string(static_cast<size_t>(pageSize), '\x55'));
       WriteBytes(FileIn(dir), bytes);
     }},
    {"another program's database",
     [](const fs::path& dir) {
       // The table and the key "old" match the store's own names on purpose: only the application
       // id tells that the file is foreign, and the test then checks that "old" was not taken
       // over.
       RawDb(FileIn(dir)).Exec(
           "PRAGMA application_id = 1234; CREATE TABLE settings (key TEXT, value TEXT);"
           "INSERT INTO settings VALUES ('old', '1')");
     }},
    {"database without an application id",
     [](const fs::path& dir) { RawDb(FileIn(dir)).Exec("CREATE TABLE scores (name TEXT, points INTEGER)"); }},
};

TEST_F(SettingsStoreTest, BadFilesAreMovedAsideAndReplacedByAFreshStore) {
  int n = 0;
  for (const BadFile& bad : kBadFiles) {
    SCOPED_TRACE(bad.name);
    // A folder per case keeps the numbering apart, so each one expects .broken-1.
    const fs::path dir = dir_ / ("case-" + std::to_string(n++));
    fs::create_directories(dir);
    bad.make(dir);
    const std::string original = ReadBytes(FileIn(dir));
    const std::string broken = FileIn(dir).string() + ".broken-1";
    errors_.clear();
    {
      SettingsStore store(dir.string());
      EXPECT_TRUE(store.Persistent());
      EXPECT_EQ(store.FilePath(), FileIn(dir).string());
      EXPECT_EQ(ReadBytes(broken), original);
      EXPECT_TRUE(ErrorMentions(FileIn(dir).string(), broken)) << Errors();
      EXPECT_FALSE(store.HasKey("old"));
      store.SetInt("fresh", 1);
    }
    errors_.clear();
    // The second opening must find a good store: no error, the fresh value present, and no
    // .broken-2, which would mean the replacement had been refused in turn.
    SettingsStore reopened(dir.string());
    EXPECT_EQ(reopened.GetInt("fresh"), 1);
    EXPECT_TRUE(errors_.empty()) << Errors();
    EXPECT_EQ(ReadBytes(broken), original);
    EXPECT_FALSE(fs::exists(FileIn(dir).string() + ".broken-2"));
  }
}

// A newer game may still be installed and want its file: this one neither moves nor writes it.
TEST_F(SettingsStoreTest, AStoreFromANewerGameIsLeftUntouchedAndTheDefaultsUsed) {
  MakeStore(dir_);
  RawDb(FileIn(dir_)).Exec("PRAGMA user_version = 2");
  // Taken after the version was raised, so that the later comparison covers precisely the bytes
  // the store found.
  const std::string original = ReadBytes(FileIn(dir_));
  errors_.clear();
  {
    SettingsStore store(dir_.string());
    EXPECT_FALSE(store.Persistent());
    EXPECT_FALSE(store.HasKey("old"));
    EXPECT_TRUE(ErrorMentions(FileIn(dir_).string(), "newer version")) << Errors();
    // The setters go on working from memory; the byte comparison after the store has closed shows
    // that this 5 never reached the file.
    store.SetInt("old", 5);
    EXPECT_EQ(store.GetInt("old"), 5);
  }
  EXPECT_EQ(ReadBytes(FileIn(dir_)), original);
  EXPECT_FALSE(fs::exists(FileIn(dir_).string() + ".broken-1"));

  // Nor when a newer game puts its file in place while this one runs.
  fs::remove_all(dir_);
  // This store has the path open with its own file, which is then deleted and replaced by another.
  // The next write has to notice the swap, keep 2 in memory and leave the new file alone.
  SettingsStore running(dir_.string());
  running.SetInt("mine", 1);
  fs::remove(FileIn(dir_));
  MakeStore(dir_);
  RawDb(FileIn(dir_)).Exec("PRAGMA user_version = 2");
  const std::string newer = ReadBytes(FileIn(dir_));
  errors_.clear();
  running.SetInt("mine", 2);
  EXPECT_EQ(running.GetInt("mine"), 2);
  EXPECT_TRUE(ErrorMentions("newer version")) << Errors();
  EXPECT_EQ(ReadBytes(FileIn(dir_)), newer);
}

// A trace must never claim a value that a crash right after it would lose.
TEST_F(SettingsStoreTest, APrefIsTracedOnlyOnceItsWriteIsInTheFile) {
  SettingsStore store(dir_.string());
  std::vector<std::string> inFileWhenTraced;
  int seen = qf::Trace::AddListener([&](std::string_view ev, const qf::Trace::Fields& fields) {
    if (ev == "pref") inFileWhenTraced.push_back(RawDb(FileIn(dir_)).Value(fields.value("key", "")));
  });
  store.SetInt("volume", 7);
  store.SetString("name", "Ada");
  store.SetHiddenString("secret", "k3y");
  store.SetInt("name", 2);
  // It captures locals by reference, so it must not outlive this test.
  qf::Trace::RemoveListener(seen);
  EXPECT_EQ(inFileWhenTraced, (std::vector<std::string>{"7", "Ada", "k3y", "2"}));
  for (auto& p : prefs_) EXPECT_FALSE(p.contains("saved")) << p.dump();
}

TEST_F(SettingsStoreTest, EachBrokenFileGetsItsOwnNumberWithItsJournal) {
  const std::string file = FileIn(dir_).string();
  WriteBytes(file, "first garbage");
  { SettingsStore store(dir_.string()); }
  WriteBytes(file, "second garbage");
  // A journal whose first byte is zero is not played back by SQLite, so it is still there to move.
  const std::string journal(std::string(1, '\0') + "journal of the second");
  WriteBytes(file + "-journal", journal);
  errors_.clear();
  SettingsStore store(dir_.string());

  EXPECT_EQ(ReadBytes(file + ".broken-1"), "first garbage");
  EXPECT_EQ(ReadBytes(file + ".broken-2"), "second garbage");
  // The suffix follows the number because SQLite looks for a journal under the database's full
  // name plus "-journal"; this way the pair still belongs together after the move.
  EXPECT_EQ(ReadBytes(file + ".broken-2-journal"), journal);
  EXPECT_FALSE(fs::exists(file + "-journal"));
  EXPECT_TRUE(ErrorMentions(file + ".broken-2")) << Errors();
  store.SetInt("works", 1);
  EXPECT_EQ(RawDb(file).Value("works"), "1");
}

// Waits (bounded) until `done`; false if it never came.
bool Eventually(const std::function<bool()>& done) {
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Another program holding the file's lock holds up no write: each returns with its value in memory
// and traced as not saved yet, and once the lock is gone they all reach the file in the order they
// came, with no write after them to carry them. The log says so once, as no error.
TEST_F(SettingsStoreTest, WritesThatMeetAnotherProgramsLockWaitInMemoryAndReachTheFileInOrder) {
  SettingsStore store(dir_.string());
  store.SetInt("before", 1);
  store.SetInt("doomed", 1);
  RawDb other(FileIn(dir_));
  other.Exec("BEGIN EXCLUSIVE");
  infos_.clear();
  prefs_.clear();

  store.SetInt("blocked", 2);
  store.SetString("blocked", "3");  // the later write wins
  store.SetInt("doomed", 4);
  store.DeleteKey("doomed");
  store.SetHiddenString("secret", "k3y");
  EXPECT_EQ(store.GetString("blocked"), "3");
  EXPECT_FALSE(store.HasKey("doomed"));
  EXPECT_EQ(store.GetString("secret"), "k3y");
  ASSERT_EQ(prefs_.size(), 4u);
  // Still traced, as the game goes on with them, but marked as not in the file.
  EXPECT_EQ(prefs_[0].dump(), R"({"key":"blocked","value":2,"saved":false})");
  EXPECT_EQ(prefs_[3].dump(), R"j({"key":"secret","value":"(hidden)","saved":false})j");
  EXPECT_TRUE(errors_.empty()) << Errors();
  ASSERT_EQ(infos_.size(), 1u);
  EXPECT_NE(infos_[0].find("another program holds the lock"), std::string::npos) << infos_[0];

  other.Exec("COMMIT");
  EXPECT_TRUE(Eventually([&] { return other.Value("secret") == "k3y"; }));
  EXPECT_EQ(other.Value("blocked"), "3");
  EXPECT_EQ(other.Value("doomed"), "<none>");
  EXPECT_EQ(other.Value("before"), "1");
  // Free again, a write goes straight to the file.
  prefs_.clear();
  store.SetInt("after", 5);
  EXPECT_EQ(other.Value("after"), "5");
  ASSERT_EQ(prefs_.size(), 1u);
  EXPECT_FALSE(prefs_[0].contains("saved")) << prefs_[0].dump();

  // Still locked when a store goes (the game ends): its last writes wait for the lock then.
  std::optional<SettingsStore> ending(std::in_place, dir_.string(), 20000);
  other.Exec("BEGIN EXCLUSIVE");
  ending->SetInt("last", 6);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    other.Exec("COMMIT");
  });
  ending.reset();
  release.join();
  EXPECT_EQ(other.Value("last"), "6");
  EXPECT_TRUE(errors_.empty()) << Errors();
}

TEST_F(SettingsStoreTest, FolderRemovedUnderAnOpenStore) {
  const fs::path dir = dir_ / "data";
  SettingsStore store(dir.string());
  store.SetInt("kept", 1);
  // An open file outlives its deletion on POSIX systems, so a write through the old connection
  // could succeed and still be lost. The store has to look at the path again.
  fs::remove_all(dir);
  errors_.clear();

  store.SetInt("unsaved", 2);
  EXPECT_FALSE(errors_.empty());
  EXPECT_TRUE(ErrorMentions("unsaved")) << Errors();
  EXPECT_EQ(store.GetInt("unsaved"), 2);
  EXPECT_EQ(store.GetInt("kept"), 1);
  EXPECT_FALSE(fs::exists(dir)) << "the player removed it; it stays removed";

  // Once the folder is back, writes go to a new file there, not to the deleted one.
  fs::create_directories(dir);
  store.SetInt("later", 3);
  SettingsStore other(dir.string());
  EXPECT_EQ(other.GetInt("later"), 3);
  // The value that could not be saved earlier went into the new file along with "later".
  EXPECT_EQ(other.GetInt("unsaved"), 2);
}

// With no folder to be made, or no file to be had in it, the store runs from memory, and every
// write says it was not saved. A store kept in memory by design says nothing of the kind.
TEST_F(SettingsStoreTest, RunsFromMemoryWhenNoFolderOrFileCanBeHadAndSaysSoOfEveryWrite) {
  WriteBytes(dir_ / "a file", "x");
  fs::create_directories(dir_ / "blocked" / "settings.sqlite3");  // a folder where the file goes
  for (const fs::path& folder : {dir_ / "a file" / "data", dir_ / "blocked"}) {
    prefs_.clear();
    errors_.clear();
    SettingsStore store(folder.string());
    EXPECT_FALSE(store.Persistent()) << folder;
    EXPECT_EQ(store.FilePath(), "") << folder;
    EXPECT_FALSE(errors_.empty()) << folder;
    EXPECT_EQ(store.KeepingNow(), SettingsStore::Keeping::ThisRun) << folder;
    store.SetString("name", "Ada");
    store.SetInt("level", 3);
    EXPECT_EQ(store.GetString("name"), "Ada");
    EXPECT_EQ(store.GetInt("level"), 3);
    ASSERT_EQ(prefs_.size(), 2u) << folder;
    for (auto& p : prefs_) EXPECT_EQ(p.value("saved", true), false) << p.dump();
  }
  prefs_.clear();
  SettingsStore memory;
  EXPECT_EQ(memory.KeepingNow(), SettingsStore::Keeping::Kept);
  memory.SetInt("level", 3);
  ASSERT_EQ(prefs_.size(), 1u);
  EXPECT_FALSE(prefs_[0].contains("saved")) << prefs_[0].dump();
}

TEST_F(SettingsStoreTest, CurrentIsAMemoryStoreUnlessOneIsSet) {
  SettingsStore& builtin = SettingsStore::Current();
  EXPECT_FALSE(builtin.Persistent());
  EXPECT_EQ(builtin.FilePath(), "");
  {
    SettingsStore store(dir_.string());
    SettingsStore::SetCurrent(&store);
    EXPECT_EQ(&SettingsStore::Current(), &store);
    SettingsStore::SetCurrent(nullptr);
    EXPECT_EQ(&SettingsStore::Current(), &builtin);
    // Set once more after the reset, so that the store is the current one at the moment it is
    // destroyed.
    SettingsStore::SetCurrent(&store);
  }
  // The current store went away: no dangling store.
  EXPECT_EQ(&SettingsStore::Current(), &builtin);
}

TEST_F(SettingsStoreTest, TwoProcessesWritingOneFileLoseNothing) {
  constexpr int kKeys = 200;
  // The pipe is the starting gate: the child blocks reading it until the parent writes a byte, so
  // both begin at about the same time.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  // Each process opens its own store in here, after the fork, since an SQLite connection must not
  // be carried across one. errors_ is a separate copy in each process too, so the child can only
  // report through its exit code.
  auto writeKeys = [&](const std::string& prefix) {
    // What is proved is that nothing is lost, not how fast: a loaded machine may hold the lock
    // past the game's two seconds.
    SettingsStore store(dir_.string(), 20000);
    if (!store.Persistent()) return false;
    for (int i = 0; i < kKeys; ++i) store.SetInt(prefix + std::to_string(i), i);
    return errors_.empty();
  };

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Without closing its copy of the write end, the child would wait forever if the parent went
    // away; now read returns 0 and the child exits with 1.
    close(go[1]);
    char c;
    bool started = read(go[0], &c, 1) == 1;
    // _exit leaves at once, so the child neither goes on with the tests nor runs the teardown,
    // which would delete the folder the parent is still using.
    _exit(started && writeKeys("child ") ? 0 : 1);
  }
  close(go[0]);
  // Both open the not yet existing file at the same moment too.
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  bool parentOk = writeKeys("parent ");
  int status = 0;
  // The child has to be finished before the rows are counted.
  ASSERT_EQ(waitpid(child, &status, 0), child);

  EXPECT_TRUE(parentOk) << Errors();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child logged an error or could not open the file";
  RawDb raw(FileIn(dir_));
  EXPECT_EQ(raw.Text("PRAGMA integrity_check"), "ok");
  // 200 keys from each side make 400 rows. The count also covers i = 0 below, where a lost key
  // would read as the expected 0.
  EXPECT_EQ(raw.Text("SELECT count(*) FROM settings"), std::to_string(2 * kKeys));
  SettingsStore reopened(dir_.string());
  for (int i = 0; i < kKeys; ++i) {
    EXPECT_EQ(reopened.GetInt("child " + std::to_string(i)), i);
    EXPECT_EQ(reopened.GetInt("parent " + std::to_string(i)), i);
  }
}

}  // namespace
