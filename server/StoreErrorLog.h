#pragma once
// The store's error lines as the log shows them. A database that stops answering fails every
// request, and each failure has its line (libpq's over several); so while serving, the first
// error opens an outage, which is one line, the errors after it are only counted, and a line says
// when the database answers again (Watch asks it). Every line is made one line.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace qf::leaderboard {

class StoreErrorLog {
 public:
  using Clock = std::chrono::steady_clock;
  explicit StoreErrorLog(std::function<void(std::string_view line)> log) : log_(std::move(log)) {}

  // A line from the store, from any thread. Before Serving every line is written.
  void Report(std::string_view line);
  // From here on errors open outages.
  void Serving();
  // While an outage is open: whether the database answers (`healthy`), and if so the closing line.
  // Returns whether an outage is still open.
  bool Check(const std::function<bool()>& healthy, Clock::time_point now = Clock::now());
  // Calls Check every `period` until Stop (on the calling thread).
  void Watch(const std::function<bool()>& healthy, std::chrono::milliseconds period);
  void Stop();

  // `line` with every run of line breaks and tabs (and the blanks around them) made one blank.
  static std::string OneLine(std::string_view line);

 private:
  std::function<void(std::string_view)> log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool serving_ = false;
  bool stopping_ = false;
  bool outage_ = false;
  uint64_t more_ = 0;  // errors since the outage's line
  Clock::time_point since_;
};

}  // namespace qf::leaderboard
