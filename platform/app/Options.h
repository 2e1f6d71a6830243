#pragma once
// The command line of the game. Game code reads the options of this run through Options::Current().

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Math.h"

namespace qf {

struct Options {
  enum class Network { Auto, On, Off };
  // What the stand-in advertising service does with each advert; Default: headless finishes,
  // windowed shows the stand-in advert screen (Screen: that, headless too).
  enum class Ads { Default, Finish, Skip, Fail, Never, Screen };

  bool headless = false;
  std::string scriptPath;
  bool watch = false;             // --watch: the script is a recorded run, played back as a replay
  std::string tracePath;          // "-" for standard output
  std::optional<uint64_t> seed;   // none: taken from the clock
  // --date: the UTC time the session's calendar starts at, in seconds since 1970-01-01 00:00 UTC
  // (it runs on with game time from there); none: the system's clock, read once at the start.
  std::optional<int64_t> date;
  std::string dataDir;            // empty: the default data folder
  std::string leaderboardUrl;     // --leaderboard-url, else QUADFIT_LEADERBOARD_URL, else local
  bool leaderboardUrlGiven = false;  // by --leaderboard-url: it wins over a recording's
  Network network = Network::Auto;
  Ads ads = Ads::Default;
  bool autoplay = false;
  bool strict = false;  // the first scripted click that hits nothing ends the run (status 4)
  std::optional<double> maxSeconds;  // none: headless 600, windowed unlimited
  double frameRate = 60;
  Vec2Int size{540, 960};
  bool sizeGiven = false;         // --size (or a script's size) was given: the window takes it as is
  std::string recordPath;         // --record: write the session as a replayable script
  bool autoplayStartsRuns = false;  // the bot presses PLAY too (no script, or a script's `autoplay runs`)
  std::string scene;              // empty: the first scene of the build order
  std::string screenshotPath;
  double screenshotAfter = 1;
  bool help = false;
  bool version = false;
  bool buildInfo = false;  // print the version and the content hash, and stop

  // The limit in force for this run, in seconds of game time (0: none).
  double MaxSecondsInForce() const { return maxSeconds ? *maxSeconds : (headless ? 600.0 : 0.0); }

  static const Options& Current();
  static void SetCurrent(const Options& options);
};

struct OptionsParse {
  Options options;
  std::string error;  // empty when the arguments are good
};

// Parses the arguments (without the program name). `environmentUrl` is QUADFIT_LEADERBOARD_URL.
OptionsParse ParseOptions(const std::vector<std::string>& args, const char* environmentUrl);
const char* UsageText();

// "WxH", 16 to 16384 pixels a side (--size and the script's `size`); false when it is not one.
bool ParseSize(const std::string& s, Vec2Int& out);
// "YYYY-MM-DD" (its midnight) or "YYYY-MM-DDTHH:MM:SS[Z]", UTC (--date and the script's `date`):
// seconds since 1970-01-01 00:00 UTC; none when it is not one, or not a real date.
std::optional<int64_t> ParseUtcTime(const std::string& s);
// The form ParseUtcTime reads back: "YYYY-MM-DDTHH:MM:SSZ".
std::string UtcTimeText(int64_t seconds);

// The settings store's folder: $XDG_DATA_HOME/quadfit, else ~/.local/share/quadfit.
std::string DefaultDataDir();

}  // namespace qf
