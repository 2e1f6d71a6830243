#pragma once
// The recording of the run that set the player's best score, kept in the settings folder so the
// leaderboard service can replay it and check the score. It is the session's own recording up to
// the end of that run, led by a claim line that says what the replay must show:
//
//   #! run score=12 shape=Square seed=9 version=0.1.0 content=89ab...
//
// The rest is an ordinary recorded session (see Recorder): `quadfit --headless --script FILE`
// replays it. The key of the player's record is never in it (a recording writes it as "(secret)").

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "profile/RunClaim.h"

namespace game {

class BestRun {
 public:
  using Claim = qf::leaderboard::RunClaim;

  static constexpr const char* kFileName = "best-run.txt";
  // The best run of the day on the daily course, kept the same way (its claim names the day).
  static constexpr const char* kDailyFileName = "daily-run.txt";
  // The recording's own bound plus its claim line.
  static constexpr size_t kMaxBytes = (2u << 20) + 512;

  // The game's version and content hash, which every claim carries.
  static void SetBuild(std::string version, std::string contentHash);
  // Reads the kept runs of an earlier session (at start-up, before the first frame).
  static void Load();
  // At a run's end: when `score` beats `previousBest`, the session so far, up to the end of this
  // frame, becomes the best run (written beside the store, through a temporary file). `daily`:
  // the day of the daily course the run was on, which its claim names.
  static void RunEnded(int score, int previousBest, const std::string& shape, const std::string& daily = {});
  // At the end of a daily run that beat the player's best of `day`: the session so far becomes
  // the kept daily run; `kept` is called once it is.
  static void DailyRunEnded(int score, const std::string& shape, const std::string& day, std::function<void()> kept);

  // The kept run's text ("" when none) and its claim; the same of the kept daily run.
  static const std::string& Text();
  static std::optional<Claim> KeptClaim();
  static const std::string& DailyText();
  static std::optional<Claim> DailyClaim();
  // The file's path; "" when the store has no folder.
  static std::string Path(bool daily = false);

  // Why a recorded run whose first line is `firstLine` does not replay on the build `version` with
  // content `content` (a replay of it would meet other walls, or none); "" when it does.
  static std::string ReplayProblem(std::string_view firstLine, std::string_view version, std::string_view content);

  // Forgets the kept run in memory (tests, and a store that changes folders).
  static void Reset();

 private:
  static void LoadKept(bool daily);
  static void KeepSession(int score, const std::string& shape, const std::string& day, bool daily,
                          std::function<void()> kept);
};

}  // namespace game
