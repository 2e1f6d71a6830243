/*
 * Turns times into the boards' periods and dates into period starts. The rest leans on
 * PeriodStart, which rounds a time down to the start of its day or week: PeriodKept compares a
 * board's start with the current one, and ParsePeriodStart uses it to check a date. The reset hour
 * is taken off before the division into days and put back after it.
 */
#include "server/BoardPeriods.h"

#include <chrono>
#include <cstdio>
#include <ctime>


namespace qf::leaderboard {

namespace {

// Rounds down where C++ division rounds toward zero: -1 over 7 gives -1, not 0, so times before
// the first reset of 1970 fall in the right day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0); }

}  // namespace

int64_t PeriodClock::Now() const {
  if (now) return now();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int64_t PeriodLength(PeriodKind kind) {
  return kind == PeriodKind::Week ? 7 * kDaySeconds : kind == PeriodKind::Day ? kDaySeconds : 0;
}

int64_t PeriodStart(PeriodKind kind, int64_t t, int resetHour) {
  if (kind == PeriodKind::All) return 0;
  const int64_t shift = int64_t{resetHour} * 3600;
  // With reset hour 5, 03:00 still belongs to the day before. For a week, day 0 then goes back to
  // -3, while day 4, a Monday, stays.
  int64_t day = FloorDiv(t - shift, kDaySeconds);
  // 1970-01-01 was a Thursday: three days after a Monday.
  if (kind == PeriodKind::Week) day -= (day + 3) - FloorDiv(day + 3, 7) * 7;
  return day * kDaySeconds + shift;
}

bool PeriodKept(PeriodKind kind, int64_t start, const PeriodClock& clock, int64_t now) {
  // The all-time board has length 0, so the test below would take it for long ended.
  if (kind == PeriodKind::All) return true;
  return start <= PeriodStart(kind, now, clock.resetHour) &&
         start + PeriodLength(kind) + int64_t{clock.keepDays} * kDaySeconds > now;
}

std::optional<PeriodKind> ParsePeriod(std::string_view text) {
  if (text == "all") return PeriodKind::All;
  if (text == "day") return PeriodKind::Day;
  if (text == "week") return PeriodKind::Week;
  return std::nullopt;
}

const char* PeriodName(PeriodKind kind) {
  return kind == PeriodKind::Day ? "day" : kind == PeriodKind::Week ? "week" : "all";
}

std::optional<int64_t> ParsePeriodStart(PeriodKind kind, std::string_view date, int resetHour) {
  if (kind == PeriodKind::All) return std::nullopt;
  // The calendar's own reading: "YYYY-MM-DD" of a day that exists (2024-02-30 does not).
  const std::optional<int64_t> days = DayNumber(date);
  if (!days || *days < 0) return std::nullopt;  // before 1970
  const int64_t start = *days * kDaySeconds + int64_t{resetHour} * 3600;
  if (PeriodStart(kind, start, resetHour) != start) return std::nullopt;  // a week's is a Monday
  return start;
}

std::string IsoTime(int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace qf::leaderboard
