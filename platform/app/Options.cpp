/*
 * Turns the command line into an Options value and keeps the one copy that the rest of the program
 * reads. ParseOptions walks the arguments once, handing sizes and dates to ParseSize and
 * ParseUtcTime, and stops at the first bad one with a message. ParseOptions stores nothing
 * globally: its result reaches Options::Current() only through SetCurrent, and until then
 * Current() gives the defaults. UtcTimeText is both the output form of a time and the check
 * ParseUtcTime makes on its own result.
 */
#include "platform/app/Options.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>

#include "platform/core/CharConv.h"

namespace qf {
namespace {

// The static is built on the first call. SetCurrent assigns into this same object, so a reference
// obtained earlier from Current() stays valid and shows the new values.
Options& CurrentOptions() {
  static Options o;
  return o;
}

}  // namespace

// Splits at the first x of either case, so "540x960" gives 540 and 960. Both limits are themselves
// accepted. out is written only on success, which lets a caller pass a field that already holds
// its default.
bool ParseSize(const std::string& s, Vec2Int& out) {
  size_t x = s.find_first_of("xX");
  if (x == std::string::npos) return false;
  const std::string_view text = s;
  const std::optional<int> w = ParseWhole<int>(text.substr(0, x)), h = ParseWhole<int>(text.substr(x + 1));
  if (!w || !h || *w < 16 || *h < 16 || *w > 16384 || *h > 16384) return false;
  out = {*w, *h};
  return true;
}

// Works in three passes: sscanf extracts the fields, a loop checks the exact layout, and the
// finished time is turned back into text to prove that the date exists.
std::optional<int64_t> ParseUtcTime(const std::string& s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, used = 0;
  // %n stores how many characters were read and does not add to sscanf's count, hence 3 here and 6
  // below.
  const bool dateOnly = s.size() == 10 && std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) == 3;
  const bool full = !dateOnly && (s.size() == 19 || (s.size() == 20 && s.back() == 'Z')) &&
                    std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &used) == 6;
  // The widths in the formats are only maxima, so the length read has to be checked too:
  // "2024-1-012" has 10 characters, but reading stops after 9. A closing Z is not counted in the
  // 19.
  if ((!dateOnly && !full) || used != (dateOnly ? 10 : 19) || y < 1970 || y > 9999) return std::nullopt;
  // sscanf also skips blanks and takes signs before a number. " 2024-1-01" passes everything above
  // with 10 characters read, and falls here because position 0 is no digit.
  for (size_t i = 0; i < static_cast<size_t>(used); ++i) {
    const char c = s[i];
    const bool digit = c >= '0' && c <= '9';
    const bool sep = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
    if (sep ? digit : !digit) return std::nullopt;
  }
  // Years count from 1900 and months from 0 in a std::tm. For a date alone h, mi and sec are still
  // 0, which makes it midnight.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  const std::time_t t = timegm(&tm);
  // timegm carries an out-of-range field over (February 30th is March 2nd): the text must read back.
  if (t < 0 || UtcTimeText(t).compare(0, static_cast<size_t>(used), s, 0, static_cast<size_t>(used)) != 0) {
    return std::nullopt;
  }
  return static_cast<int64_t>(t);
}

// Uses gmtime_r, which fills the caller's struct instead of a shared one. 0 gives
// "1970-01-01T00:00:00Z", and a four-digit year always takes 20 characters, well inside the
// buffer.
std::string UtcTimeText(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

const Options& Options::Current() { return CurrentOptions(); }
void Options::SetCurrent(const Options& options) { CurrentOptions() = options; }

// The defaults quoted in this text (60 frames, 540x960, 600 seconds, 1 second) are written out by
// hand; the working values are in Options, so change both together.
const char* UsageText() {
  return R"(usage: quadfit [options]
  --headless               no window, no audio device, no GPU; runs as fast as it can
  --script FILE            drive the input from FILE (headless or windowed)
  --watch FILE             play the recorded run FILE back as a replay (a kept best run, or
                           one the board serves): on a store of its own, marked REPLAY; in a
                           window Space pauses, 1, 2 and 4 set the speed, Escape leaves; a run
                           recorded with another version or content says so and does not play
  --trace FILE             write the event trace as JSON Lines to FILE ("-" for standard output)
  --seed N                 seed of the random source (default: taken from the clock)
  --date D                 the UTC date and time the session starts at, YYYY-MM-DD (midnight) or
                           YYYY-MM-DDTHH:MM:SS; the calendar (the daily course, its countdown)
                           runs on with game time (default: the system clock at the start;
                           headless: that day's midnight)
  --data-dir DIR           folder of the settings store (created if missing; headless without it:
                           a fresh store for that run only, so a bot never touches a player's
                           progress)
  --leaderboard-url URL    base address of the leaderboard service (also QUADFIT_LEADERBOARD_URL)
  --network on|off|auto    the answer of the reachability test (default auto: ask the system); it
                           decides only what the game believes, not whether it sends requests
  --ads finish|skip|fail|never|screen
                           what the stand-in advertising service does with each advert
                           (screen: show its advert screen, as a window does by default)
  --autoplay               a bot presses the quadrant button of the front group's true wall;
                           without --script it also starts the runs from the main screen
  --max-seconds S          stop after S seconds of game time (headless default 600; 0: no limit)
  --frame-rate HZ          headless frames per second of game time (default 60)
  --size WxH               screen size in pixels (default 540x960)
  --scene NAME             start at the scene NAME (Logo, Loading or Game; default Logo)
  --screenshot FILE        save the screen as a PNG after --screenshot-after seconds, then quit;
                           windowed, or headless (drawn offscreen: no display needed)
  --screenshot-after S     seconds of game time before the screenshot (default 1)
  --strict                 the first scripted click that hits nothing ends the run (exit status 4)
  --record FILE            write the session as a script that replays it exactly (headless, with
                           --script FILE), the leaderboard service's answers included: the
                           replay sends no request and gets those answers at their frames
  --build-info             print the version and a hash of the content data (what a replay
                           depends on besides its script), then stop
  --help, --version

exit status: 0 a normal end (the script finished, quit, --max-seconds reached, the window closed);
  2 bad arguments, a script that does not parse, or no display for a window; 3 an `until` in the
  script timed out; 4 with --strict, a scripted click hit nothing; 5 the trace or the recording
  could not be written to the end (a full disk): it stops at its last whole line
)";
}

// On an error the options hold whatever was read before it, so check error before using them. A
// repeated option overwrites its earlier value, except for the script path.
OptionsParse ParseOptions(const std::vector<std::string>& args, const char* environmentUrl) {
  OptionsParse result;
  Options& o = result.options;
  // An environment variable that is set but empty counts as absent.
  o.leaderboardUrl = environmentUrl && *environmentUrl ? environmentUrl : "http://127.0.0.1:8080";

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument whatever it looks like and moves i past it, so the loop doesn't read
    // it as an option. a stays bound to the option's own name, which later comparisons and
    // messages rely on.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        result.error = a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--autoplay") {
      o.autoplay = true;
    } else if (a == "--strict") {
      o.strict = true;
    } else if (a == "--help" || a == "-h") {
      // Only noted here: parsing goes on, so a bad argument after --help still ends in an error.
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--build-info") {
      o.buildInfo = true;
    } else if (a == "--script" || a == "--watch") {
      // Both options fill scriptPath, so a path already there means a second script was asked for.
      if (!o.scriptPath.empty()) {
        result.error = "--script and --watch each give the script; give one of them once";
        return result;
      }
      if (!value(o.scriptPath)) return result;
      o.watch = a == "--watch";
    } else if (a == "--trace") {
      if (!value(o.tracePath)) return result;
    } else if (a == "--data-dir") {
      if (!value(o.dataDir)) return result;
    } else if (a == "--leaderboard-url") {
      if (!value(o.leaderboardUrl)) return result;
      // Not set for an address from the environment, which keeps the two sources distinguishable.
      o.leaderboardUrlGiven = true;
    } else if (a == "--scene") {
      if (!value(o.scene)) return result;
    } else if (a == "--record") {
      if (!value(o.recordPath)) return result;
    } else if (a == "--screenshot") {
      if (!value(o.screenshotPath)) return result;
    } else if (a == "--seed") {
      if (!value(v)) return result;
      const std::optional<uint64_t> seed = ParseWhole<uint64_t>(v);
      if (!seed) {
        result.error = "--seed needs a non-negative integer, got '" + v + "'";
        return result;
      }
      // The field is optional, so a seed of 0 is still a given seed and not a missing one.
      o.seed = *seed;
    } else if (a == "--date") {
      if (!value(v)) return result;
      o.date = ParseUtcTime(v);
      if (!o.date) {
        result.error = "--date needs YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS (UTC, 1970 or later), got '" + v + "'";
        return result;
      }
    } else if (a == "--network") {
      if (!value(v)) return result;
      if (v == "on") o.network = Options::Network::On;
      else if (v == "off") o.network = Options::Network::Off;
      else if (v == "auto") o.network = Options::Network::Auto;
      else {
        result.error = "--network needs on, off or auto, got '" + v + "'";
        return result;
      }
    } else if (a == "--ads") {
      if (!value(v)) return result;
      if (v == "finish") o.ads = Options::Ads::Finish;
      else if (v == "skip") o.ads = Options::Ads::Skip;
      else if (v == "fail") o.ads = Options::Ads::Fail;
      else if (v == "never") o.ads = Options::Ads::Never;
      else if (v == "screen") o.ads = Options::Ads::Screen;
      else {
        result.error = "--ads needs finish, skip, fail, never or screen, got '" + v + "'";
        return result;
      }
    } else if (a == "--max-seconds" || a == "--frame-rate" || a == "--screenshot-after") {
      if (!value(v)) return result;
      const std::optional<double> number = ParseWhole<double>(v);
      const double d = number.value_or(0);
      // Only the frame rate must be above 0, since the headless loop divides by it; its ceiling of
      // 10000 makes the shortest step 0.1 ms.
      bool positive = a == "--frame-rate";
      if (!number || d < 0 || (positive && d <= 0) || (positive && d > 10000)) {
        result.error = a + " needs a " + (positive ? "positive" : "non-negative") +
                       " number, got '" + v + "'";
        return result;
      }
      // An explicit 0 is stored as a value and means no limit, whereas leaving the option out
      // gives a headless run its 600 seconds.
      if (a == "--max-seconds") o.maxSeconds = d;
      else if (a == "--frame-rate") o.frameRate = d;
      else o.screenshotAfter = d;
    } else if (a == "--size") {
      if (!value(v)) return result;
      if (!ParseSize(v, o.size)) {
        result.error = "--size needs WxH in pixels (16 to 16384 each), got '" + v + "'";
        return result;
      }
      // Set even when the size equals the default, so that a requested 540x960 can be told from an
      // unrequested one.
      o.sizeGiven = true;
    } else {
      result.error = "unknown option '" + a + "'";
      return result;
    }
  }
  return result;
}

// Empty variables are treated as unset. With neither available the folder is relative, so it
// depends on the directory the game is started from. This only builds the path and creates
// nothing.
std::string DefaultDataDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/quadfit";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/share/quadfit";
  return ".quadfit";
}

}  // namespace qf
