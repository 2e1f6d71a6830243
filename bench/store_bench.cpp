// What a settings write costs the frame that makes it: on a free file, and while another program
// holds the file's lock. The last line is the headline: the longest write made under the lock.

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/core/Log.h"
#include "platform/store/SettingsStore.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "store-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  qf::Log::SetEcho(false);
  double freeMs = 0, lockedMs = 0, landedMs = 0;
  constexpr int kFree = 200, kLocked = 5;
  {
    qf::SettingsStore store(dir.string());
    auto start = Clock::now();
    for (int i = 0; i < kFree; ++i) store.SetInt("volume", i);
    freeMs = Ms(Clock::now() - start) / kFree;

    sqlite3* other = nullptr;
    sqlite3_open((dir / "settings.sqlite3").c_str(), &other);
    sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    for (int i = 0; i < kLocked; ++i) {
      auto t = Clock::now();
      store.SetInt("locked " + std::to_string(i), i);
      lockedMs = std::max(lockedMs, Ms(Clock::now() - t));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the other program's work
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    // How soon after the lock goes the waiting writes are in the file.
    auto released = Clock::now();
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(other, "SELECT count(*) FROM settings WHERE key LIKE 'locked %'", -1, &s, nullptr);
    for (int found = 0; found < kLocked && Ms(Clock::now() - released) < 10'000;) {
      if (sqlite3_step(s) == SQLITE_ROW) found = sqlite3_column_int(s, 0);
      sqlite3_reset(s);  // lets go of the read lock, which would keep the writes out
      if (found < kLocked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    landedMs = Ms(Clock::now() - released);
    sqlite3_finalize(s);
    sqlite3_close(other);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::printf("a write on a free file: %.3f ms (mean of %d)\n", freeMs, kFree);
  std::printf("waiting writes in the file %.1f ms after the lock went\n", landedMs);
  std::printf("a write while another program holds the lock: %.3f ms (longest of %d)\n", lockedMs, kLocked);
  return 0;
}
