/*
 * Folds a burst of database errors into an opening and a closing log line. Report opens an outage
 * or adds to its count; Watch sleeps until one opens, then calls Check, which closes it once the
 * health call succeeds. They share the flags under mutex_, while log_ and the health call run
 * outside it.
 */
#include "server/StoreErrorLog.h"

#include <cmath>

namespace qf::leaderboard {

std::string StoreErrorLog::OneLine(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  bool gap = false;
  for (char c : line) {
    if (c == '\n' || c == '\r' || c == '\t') {
      gap = true;
      continue;
    }
    if (gap && c == ' ') continue;
    if (gap) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      // "a \n\t b" becomes "a b"; breaks at the start leave nothing, as out is still empty.
      if (!out.empty()) out += ' ';
      gap = false;
    }
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

void StoreErrorLog::Report(std::string_view line) {
  std::string text = OneLine(line);
  {
    std::lock_guard lock(mutex_);
    if (serving_) {
      if (outage_) {
        ++more_;
        return;
      }
      outage_ = true;
      more_ = 0;
      since_ = Clock::now();
      text += " (the database is failing: further errors are counted until it answers again)";
    }
  }
  log_(text);
  wake_.notify_all();
}

void StoreErrorLog::Serving() {
  std::lock_guard lock(mutex_);
  serving_ = true;
}

bool StoreErrorLog::Check(const std::function<bool()>& healthy, Clock::time_point now) {
  {
    std::lock_guard lock(mutex_);
    if (!outage_) return false;
  }
  // Asked without the lock: a failing database may take a while to say so, and errors go on.
  if (!healthy()) return true;
  std::string line;
  {
    std::lock_guard lock(mutex_);
    const long long seconds = std::llround(std::chrono::duration<double>(now - since_).count());
    line = "store: the database answers again after " + std::to_string(seconds) + " s (" + std::to_string(more_) +
           " more errors)";
    outage_ = false;
    more_ = 0;
  }
  log_(line);
  return false;
}

void StoreErrorLog::Watch(const std::function<bool()>& healthy, std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // Asleep until an outage opens; then a look every period.
    wake_.wait(lock, [this] { return stopping_ || outage_; });
    if (stopping_) break;
    lock.unlock();
    Check(healthy);
    lock.lock();
    // Only Stop cuts this wait short: a notify from Report does not satisfy the predicate.
    wake_.wait_for(lock, period, [this] { return stopping_; });
  }
}

void StoreErrorLog::Stop() {
  {
    std::lock_guard lock(mutex_);
    // Never reset, so a Watch that begins after Stop returns at once.
    stopping_ = true;
  }
  wake_.notify_all();
}

}  // namespace qf::leaderboard
