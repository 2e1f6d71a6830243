#pragma once
// The boards by period beside the all-time one: a day begins at a fixed UTC hour, a week on
// Monday at that hour. A record's score counts on the boards of the periods in which it was set
// (its best there), and old periods stay readable for a while after they end, then go.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "profile/DailyCourse.h"  // the calendar: kDaySeconds, DaysFromCivil

namespace qf::leaderboard {

enum class PeriodKind { All, Day, Week };

// What the stores and the service read the time and the period rules from. `now` is seconds
// since the epoch (UTC); tests set it instead of waiting.
struct PeriodClock {
  std::function<int64_t()> now;
  int resetHour = 0;  // 0 to 23, UTC
  int keepDays = 35;  // an ended period stays readable this long
  int64_t Now() const;
};

// The start of the period of `kind` that holds `t` (All: 0).
int64_t PeriodStart(PeriodKind kind, int64_t t, int resetHour);
int64_t PeriodLength(PeriodKind kind);
// Whether the period of `kind` starting at `start` can still be read at `now`: not ended more
// than keepDays ago, and not begun after the current one.
bool PeriodKept(PeriodKind kind, int64_t start, const PeriodClock& clock, int64_t now);
// The stores' number for a period's board: its start, and which kind (a day and a week may
// begin at the same second).
inline int64_t PeriodBoard(PeriodKind kind, int64_t start) { return start * 2 + (kind == PeriodKind::Week ? 1 : 0); }

// "day", "week", "all" and back.
std::optional<PeriodKind> ParsePeriod(std::string_view text);
const char* PeriodName(PeriodKind kind);
// YYYY-MM-DD: the period of `kind` beginning on that UTC date (at the reset hour); a week's must
// be a Monday. None when the text is not such a date.
std::optional<int64_t> ParsePeriodStart(PeriodKind kind, std::string_view date, int resetHour);
// 2024-05-06T00:00:00Z
std::string IsoTime(int64_t t);

}  // namespace qf::leaderboard
