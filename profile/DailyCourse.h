#pragma once
// The daily course: one course a UTC day, the same for every player that day. Its walls come
// from a random stream of their own, seeded by the day's name:
//
//   seed = FNV-1a 64 of the ten ASCII bytes "YYYY-MM-DD" (offset 14695981039346656037,
//          prime 1099511628211, no terminator), e.g. "2024-05-01"
//
// Nothing else goes in, so every build, on every machine, meets the same walls on the same day.
// Header-only and free of the game's other code: the service checks a daily run's seed with it.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qf::leaderboard {

inline constexpr int64_t kDaySeconds = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's civil calendar algorithms).
inline constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// "YYYY-MM-DD" of day `days` since 1970-01-01 (years 0 to 9999; others clamp).
inline std::string DayName(int64_t days) {
  days = std::max<int64_t>(DaysFromCivil(0, 1, 1), std::min<int64_t>(days, DaysFromCivil(9999, 12, 31)));
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  char out[11] = {static_cast<char>('0' + y / 1000 % 10),
                  static_cast<char>('0' + y / 100 % 10),
                  static_cast<char>('0' + y / 10 % 10),
                  static_cast<char>('0' + y % 10),
                  '-',
                  static_cast<char>('0' + m / 10),
                  static_cast<char>('0' + m % 10),
                  '-',
                  static_cast<char>('0' + d / 10),
                  static_cast<char>('0' + d % 10),
                  0};
  return out;
}

// The day number of "YYYY-MM-DD"; none for anything else (another form, a date that does not exist).
inline std::optional<int64_t> DayNumber(std::string_view day) {
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return std::nullopt;
  int64_t parts[3] = {0, 0, 0};
  const size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    for (size_t k = 0; k < lengths[i]; ++k) {
      const char c = day[starts[i] + k];
      if (c < '0' || c > '9') return std::nullopt;
      parts[i] = parts[i] * 10 + (c - '0');
    }
  }
  if (parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31) return std::nullopt;
  const int64_t n = DaysFromCivil(parts[0], static_cast<unsigned>(parts[1]), static_cast<unsigned>(parts[2]));
  if (DayName(n) != day) return std::nullopt;  // 2023-02-30 and the like
  return n;
}

// The UTC day a moment (seconds since 1970-01-01 00:00 UTC) falls in.
inline int64_t DayOf(int64_t unixSeconds) {
  return unixSeconds >= 0 ? unixSeconds / kDaySeconds : -((-unixSeconds + kDaySeconds - 1) / kDaySeconds);
}

// Seconds from `unixSeconds` to the next UTC midnight (1 to 86400).
inline int64_t SecondsToNextDay(int64_t unixSeconds) { return (DayOf(unixSeconds) + 1) * kDaySeconds - unixSeconds; }

// The seed of the day's course (see the top of this file).
inline uint64_t DaySeed(std::string_view day) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : day) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace qf::leaderboard
