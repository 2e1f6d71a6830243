#pragma once
// The first line of a recorded run, which says what the run claims:
//   #! run score=S shape=NAME seed=N version=V content=H [record=ID] [daily=YYYY-MM-DD]
// The game writes it in front of the recording it keeps, and adds the public identifier of the
// record it sends the run for as it sends it; the service reads it before it
// replays the run. A run on the daily course names its day (DailyCourse.h); a claim without it
// is an ordinary run's, as every claim was before there was a daily course. One definition, so the two cannot drift
// apart. Header-only and free of the game's other code (CharConv.h is header-only as well), so the service reads it
// without linking the game.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/CharConv.h"

namespace qf::leaderboard {

inline constexpr std::string_view kClaimStart = "#! run ";

struct RunClaim {
  int64_t score = 0;
  std::string shape;
  uint64_t seed = 0;
  std::string version;
  std::string content;  // the hash of the content data the run was played with
  std::string record;   // the public identifier of the record the run is sent for; empty: none
  std::string daily;    // the day of the daily course the run was played on; empty: an ordinary run
};

// A claim value: one word of printable ASCII, so the line reads back the same.
inline bool IsClaimWord(std::string_view v) {
  if (v.empty() || v.size() > 64) return false;
  for (unsigned char c : v) {
    if (c <= ' ' || c >= 0x7f) return false;
  }
  return true;
}

inline std::string ClaimLine(const RunClaim& c) {
  return std::string(kClaimStart) + "score=" + std::to_string(c.score) + " shape=" + c.shape +
         " seed=" + std::to_string(c.seed) + " version=" + c.version + " content=" + c.content +
         (c.record.empty() ? "" : " record=" + c.record) + (c.daily.empty() ? "" : " daily=" + c.daily) + "\n";
}

// The claim of a recording's first line; none when it has no well-formed one.
inline std::optional<RunClaim> ReadRunClaim(std::string_view text) {
  if (text.rfind(kClaimStart, 0) != 0) return std::nullopt;
  size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(kClaimStart.size(), end - kClaimStart.size());
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  RunClaim c;
  bool score = false, shape = false, seed = false, version = false, content = false;
  while (!rest.empty()) {
    size_t space = rest.find(' ');
    std::string_view word = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    size_t eq = word.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = word.substr(0, eq), value = word.substr(eq + 1);
    if (!IsClaimWord(value)) return std::nullopt;
    if (key == "score") {
      const std::optional<int64_t> n = ParseWhole<int64_t>(value);
      score = n && *n >= 0;
      if (score) c.score = *n;
    } else if (key == "seed") {
      const std::optional<uint64_t> n = ParseWhole<uint64_t>(value);
      seed = n.has_value();
      if (seed) c.seed = *n;
    } else if (key == "shape") shape = (c.shape = value, true);
    else if (key == "version") version = (c.version = value, true);
    else if (key == "content") content = (c.content = value, true);
    else if (key == "record") c.record = value;
    else if (key == "daily") c.daily = value;
  }
  if (!(score && shape && seed && version && content)) return std::nullopt;
  return c;
}

// The recording with its claim naming the record it is sent for; unchanged when it has no claim.
inline std::string ClaimedFor(std::string_view recording, const std::string& record) {
  std::optional<RunClaim> claim = ReadRunClaim(recording);
  if (!claim || !IsClaimWord(record)) return std::string(recording);
  claim->record = record;
  return ClaimLine(*claim) + std::string(recording.substr(recording.find('\n') + 1));
}

}  // namespace qf::leaderboard
