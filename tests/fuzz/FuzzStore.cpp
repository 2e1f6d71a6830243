// The settings store's reading of its file: values another program (or a hand edit) put in it,
// of any type and any bytes, come back as the integers and strings the game reads, or not at all;
// and what the store itself writes, whatever the bytes, reads back the same after a restart; and
// the game's readers of stored values take them or drop them. Then the file's pages are damaged
// (a bad disk, a cut copy): the store opens it or moves it aside and starts afresh, or leaves it
// untouched and runs from memory; and a write it says it saved is there after a restart.
//
// An input is a list of rows: a type byte (integer, text, real, blob), a key length, the key, a
// value length and the value. A type byte of 255 ends the rows; the damage follows, a list of
// patches: a 3-byte offset into the file, a length and that many bytes to write there (length 0:
// the file is cut at the offset).

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "platform/core/Engine.h"
#include "platform/core/Trace.h"
#include "platform/store/SettingsStore.h"
#include "profile/ScoreOutbox.h"
#include "progression/LevelsManager.h"
#include "tests/fuzz/FuzzCheck.h"

using namespace game;  // the game's classes, under test

namespace {

namespace fs = std::filesystem;

// An input opens the file three times: the folder is in memory where the machine allows it.
const fs::path& Folder() { return FuzzScratchFolder("store"); }

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool More() const { return pos < size; }
  uint8_t Byte() { return pos < size ? data[pos++] : 0; }
  std::string Bytes(size_t n) {
    n = std::min(n, size - pos);
    std::string s(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
    return s;
  }
};

using Expected = std::variant<std::monostate, long long, std::string>;  // monostate: skipped

constexpr int kEndOfRows = 255;

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The file's pages damaged as the patches say, then opened by the store.
void Damage(const fs::path& dir, Reader& in) {
  const fs::path file = dir / "settings.sqlite3";
  std::string bytes = FileBytes(file);
  FUZZ_CHECK(!bytes.empty());
  for (int patch = 0; patch < 64 && in.More(); ++patch) {
    size_t at = size_t{in.Byte()} << 16;
    at |= size_t{in.Byte()} << 8;
    at |= in.Byte();
    const size_t length = in.Byte();
    if (bytes.empty()) break;
    at %= bytes.size();
    if (length == 0) {
      bytes.resize(at);
    } else {
      const std::string with = in.Bytes(length);
      bytes.replace(at, std::min(with.size(), bytes.size() - at), with.substr(0, bytes.size() - at));
    }
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  // Whether the store says its write reached the file.
  bool saved = true;
  const int listener = qf::Trace::AddListener([&saved](std::string_view ev, const qf::Trace::Fields& f) {
    if (ev == "pref" && f.value("key", "") == "probe") saved = !f.contains("saved");
  });
  {
    qf::SettingsStore damaged(dir.string());
    if (!damaged.Persistent()) {
      // Not ours to move (a newer game's, or not to be had): left as it was.
      FUZZ_CHECK(FileBytes(file) == bytes);
      qf::Trace::RemoveListener(listener);
      return;
    }
    damaged.SetString("probe", "after the damage");
  }
  qf::Trace::RemoveListener(listener);
  qf::SettingsStore again(dir.string());
  if (saved) FUZZ_CHECK(again.GetString("probe") == "after the damage");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzQuietLog();
  const fs::path& dir = Folder();
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  {
    qf::SettingsStore make(dir.string());
    make.SetInt("made", 1);
  }  // the store's own schema

  std::map<std::string, Expected> expected{{"made", 1LL}};
  sqlite3* db = nullptr;
  FUZZ_CHECK(sqlite3_open((dir / "settings.sqlite3").c_str(), &db) == SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  FUZZ_CHECK(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", -1, &insert,
                                nullptr) == SQLITE_OK);
  Reader in{data, size};
  bool damage = false;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int row = 0; row < 32 && in.More(); ++row) {
    const int typeByte = in.Byte();
    if (typeByte == kEndOfRows) {
      damage = true;
      break;
    }
    const int type = typeByte % 4;
    const std::string key = in.Bytes(in.Byte());
    const std::string value = in.Bytes(in.Byte());
    sqlite3_bind_text64(insert, 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    Expected want;
    switch (type) {
      case 0: {
        long long v = 0;
        std::memcpy(&v, value.data(), std::min(value.size(), sizeof v));
        sqlite3_bind_int64(insert, 2, v);
        want = v;
        break;
      }
      case 1:
        sqlite3_bind_text64(insert, 2, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        want = value;
        break;
      case 2: {
        double v = 0;
        std::memcpy(&v, value.data(), std::min(value.size(), sizeof v));
        sqlite3_bind_double(insert, 2, v);
        break;
      }
      default: sqlite3_bind_blob64(insert, 2, value.data(), value.size(), SQLITE_TRANSIENT); break;
    }
    if (sqlite3_step(insert) == SQLITE_DONE) expected[key] = want;
    sqlite3_reset(insert);
  }
  if (damage) {
    // Rows enough for the table and its key index to span pages of their own, and inner pages.
    for (int i = 0; i < 48; ++i) {
      const std::string key = "filler" + std::to_string(i), value(100 + i, static_cast<char>('a' + i % 26));
      sqlite3_bind_text64(insert, 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      sqlite3_bind_text64(insert, 2, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      if (sqlite3_step(insert) == SQLITE_DONE) expected[key] = value;
      sqlite3_reset(insert);
    }
  }
  sqlite3_finalize(insert);
  FUZZ_CHECK(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK);
  sqlite3_close(db);

  std::string lastKey, lastText;
  {
    qf::SettingsStore store(dir.string());
    FUZZ_CHECK(store.Persistent());
    for (const auto& [key, want] : expected) {
      if (const long long* v = std::get_if<long long>(&want)) {
        FUZZ_CHECK(store.HasKey(key));
        FUZZ_CHECK(store.GetInt(key) == static_cast<int>(std::clamp<long long>(*v, INT_MIN, INT_MAX)));
        FUZZ_CHECK(store.GetString(key).empty());
      } else if (const std::string* s = std::get_if<std::string>(&want)) {
        FUZZ_CHECK(store.HasKey(key));
        FUZZ_CHECK(store.GetString(key) == *s);
        FUZZ_CHECK(store.GetInt(key) == 0);
        lastKey = key;
        lastText = *s;
      } else {
        FUZZ_CHECK(!store.HasKey(key));
      }
    }
    // The store's own writes of the same bytes, swapped round: a string where a number was.
    store.SetString("made", lastText);
    if (!lastKey.empty() && lastKey != "made") store.SetInt(lastKey, -7);
  }
  {
    qf::SettingsStore again(dir.string());
    FUZZ_CHECK(again.GetString("made") == lastText);
    if (!lastKey.empty() && lastKey != "made") FUZZ_CHECK(again.GetInt(lastKey) == -7);

    // The game's own reads of what it keeps there: the level, and the upload waiting to be sent,
    // which is taken up whole or dropped from the store, never half read.
    qf::SettingsStore::SetCurrent(&again);
    FUZZ_CHECK(LevelsManager::CurrentLevelIndex() >= 0);
    {
      qf::Engine engine;
      ScoreOutbox outbox;
      outbox.Start(engine);
      if (const auto& pending = outbox.Pending()) {
        // A create's idempotency key goes to the service as a header: only the form the game makes.
        const std::string& key = pending->key;
        FUZZ_CHECK(key.empty() || (key.size() == 32 && key.find_first_not_of("0123456789abcdef") == std::string::npos));
      } else {
        FUZZ_CHECK(!again.HasKey(ScoreOutbox::kStoreKey));
      }
    }
    qf::SettingsStore::SetCurrent(nullptr);
  }
  if (damage) Damage(dir, in);
  return 0;
}
