// Crash trials: a child process writes settings as fast as it can through the real store, its trace
// telling which writes committed, and is killed with SIGKILL at a random moment; over 20 rounds on
// the same file, every write the trace reported is in the store, and the file stays sound.

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/core/Log.h"
#include "platform/core/Trace.h"
#include "platform/store/SettingsStore.h"

namespace {

namespace fs = std::filesystem;

constexpr int kKeys = 24;

std::string Key(int n) { return "k" + std::to_string(n % kKeys); }

// Never returns: writes ever larger values, integers and strings by turns, so that a store value
// at least as large as the last one reported is right and a smaller one is a lost write.
[[noreturn]] void WriteForever(const fs::path& dir, const fs::path& trace, long long first) {
  qf::Log::SetEcho(false);
  std::ofstream out(trace, std::ios::app);
  qf::Trace::SetOutput(&out);
  qf::SettingsStore store(dir.string());
  for (long long v = first;; ++v) {
    if (v % 2) store.SetInt(Key(static_cast<int>(v)), static_cast<int>(v));
    else store.SetString(Key(static_cast<int>(v)), std::to_string(v));
  }
}

std::string IntegrityCheck(const fs::path& file) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  // Read-write: a kill mid-transaction leaves a hot journal, which the first opener rolls back.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return result;
}

size_t PrefLines(const fs::path& trace) {
  std::ifstream in(trace);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.find("\"ev\":\"pref\"") != std::string::npos;
  return n;
}

TEST(SettingsCrashTrial, EveryReportedWriteSurvivesAKill) {
  char tmpl[] = "/tmp/quadfit-crash-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const fs::path trace = dir / "trace.jsonl";
  std::mt19937 random(20);
  std::map<std::string, long long> reported;  // the newest value the trace reported, by key
  size_t lines = 0, prefLines = 0;
  for (int round = 0; round < 20; ++round) {
    const long long first = 1'000'000LL * (round + 1);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) WriteForever(dir, trace, first);
    // A few rounds kill it while it may still be opening the file; the others once its writes
    // have begun (the trace has grown), at a random moment after that, however fast it runs.
    if (round % 5 != 0) {
      for (int wait = 0; wait < 10000 && PrefLines(trace) == prefLines; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the child ended by itself";

    // The last line may be cut short by the kill: only whole lines count, and a cut one goes, so
    // that the next child's lines start on their own.
    std::string text;
    {
      std::ifstream whole(trace, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(whole), std::istreambuf_iterator<char>());
    }
    text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    if (fs::exists(trace)) fs::resize_file(trace, text.size());
    std::istringstream in(text);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) {
      if (++n <= lines) continue;
      nlohmann::json row = nlohmann::json::parse(line, nullptr, false);
      ASSERT_FALSE(row.is_discarded()) << line;
      if (row["ev"] != "pref") continue;
      ASSERT_FALSE(row.contains("saved")) << "round " << round << ": a write did not reach the file: " << line;
      const nlohmann::json& value = row["value"];
      reported[row["key"]] = value.is_number() ? value.get<long long>() : std::stoll(value.get<std::string>());
      ++prefLines;
    }
    lines = n;

    // Killed before it made the file: nothing was written, nothing reported.
    if (!fs::exists(dir / "settings.sqlite3") && reported.empty()) continue;
    std::string listing;
    for (const auto& entry : fs::directory_iterator(dir)) listing += " " + entry.path().filename().string();
    ASSERT_EQ(IntegrityCheck(dir / "settings.sqlite3"), "ok") << "round " << round << ", folder:" << listing;
    qf::Log::SetEcho(false);
    qf::SettingsStore store(dir.string());
    qf::Log::SetEcho(true);
    ASSERT_TRUE(store.Persistent()) << "round " << round;
    for (const auto& [key, value] : reported) {
      // The type tells which write it was: odd values are integers.
      const long long stored = store.HasKey(key) && store.GetString(key).empty() ? store.GetInt(key)
                               : store.HasKey(key)                               ? std::stoll(store.GetString(key))
                                                                                 : -1;
      EXPECT_GE(stored, value) << "round " << round << ": " << key << " lost its reported value";
    }
  }
  // A trial where the child never got to write would prove nothing.
  EXPECT_GE(prefLines, 16u);
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().string().find(".broken"), std::string::npos) << "the store was moved aside";
  }
  fs::remove_all(dir);
}

}  // namespace
