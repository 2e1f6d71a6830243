#pragma once
// The headless runner's script: one command a line, parsed whole before the run starts.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Math.h"
#include "platform/input/Input.h"

namespace qf {

struct ScriptCommand {
  enum class Kind {
    Wait,
    Frames,
    Until,
    Click,
    Tap,
    Down,
    Move,
    Up,
    Key,
    Type,
    Ads,
    AdsNext,
    Autoplay,
    Dump,
    Quit,
    // The window losing or regaining the focus, minimised and restored; a game controller.
    Focus,
    Minimise,
    Restore,
    Pad,
    PadDown,
    PadUp,
    Stick,
    // A recording's: the time step of the frames that follow, one key half, clipboard text, and
    // the screen's size from here on.
    Step,
    KeyDown,
    KeyUp,
    Paste,
    Size,
    // A recording's: the end of one HTTP exchange (see HttpClient::Answer), and the answer of the
    // reachability test from here on.
    HttpAnswer,
    Network,
    // Only before the first of the others: how the session starts (see ScriptHeader).
    Seed,
    Scene,
    Setting,
    AdsMode,
    MaxSeconds,
    HttpRecorded,
    LeaderboardUrl,
    Date
  };
  Kind kind;
  int line = 0;
  double seconds = 0;    // Wait; Until's time limit; Step; Frames' step (0: none given)
  long long count = 0;   // Frames
  std::string text;      // Until's event, Click's name, Type's and Paste's text, AdsNext's result
  Vec2 point;            // Tap, Down, Move, Up; Stick's position
  Vec2Int size;          // Size: the screen size from the next frame on
  qf::Key key = qf::Key::None;
  qf::PadButton pad = qf::PadButton::Count;  // Pad, PadDown, PadUp
  bool flag = false;     // Ads ready, Autoplay on, Focus gained, Key with Shift held
  uint64_t seed = 0;
  int64_t date = 0;      // Date: seconds since 1970-01-01 00:00 UTC
  std::string value;     // Setting's text (its key is in `text`; a number is in `count`, `flag` says text);
                         // HttpAnswer's address (its method is in `text`, its status in `count`)
  std::string body;      // HttpAnswer's reply body, or why it failed (then `flag` is set)
};

// Every command word a script may start a line with: the parser refuses any other, and the
// reference (docs/headless.md) describes each.
std::span<const std::string_view> ScriptCommandWords();

// What a script's opening lines say about how the session starts, before its first frame: the
// commands seed, scene, size, setting, ads mode, max-seconds and autoplay. An option on the command
// line wins.
struct ScriptHeader {
  struct Setting {
    std::string key;
    bool isText = false;
    int number = 0;
    std::string text;
  };
  std::optional<uint64_t> seed;
  std::optional<int64_t> date;  // `date`: the calendar's start (see Options::date)
  std::string scene;
  std::optional<Vec2Int> size;
  std::optional<double> maxSeconds;  // 0: no limit
  std::string adsMode;               // "screen", "finish", "skip", "fail", "never"; empty: not said
  std::vector<Setting> settings;     // in order; the store holds these before the game starts
  bool autoplay = false;             // the bot plays from the start
  bool autoplayRuns = false;         // ... and presses PLAY itself (`autoplay runs`)
  // `http recorded`: the session's HTTP exchanges end as its `http` lines say, and none goes out.
  bool httpRecorded = false;
  std::string leaderboardUrl;        // the service the recorded answers came from (for the trace)
};

// A string as a JSON string literal, quotes and escapes included (paste text, text settings).
std::string QuoteText(std::string_view text);

struct ScriptParse {
  std::vector<ScriptCommand> commands;
  ScriptHeader header;
  std::string error;  // "FILE:LINE: ..." for the first line that does not parse; empty if none
};

// A script longer than this is refused rather than held in memory: a recorded session of a few hours
// is well under both.
inline constexpr size_t kMaxScriptBytes = 48u << 20;
inline constexpr int kMaxScriptLines = 2000000;

// Lines may end in LF, CRLF or CR; a UTF-8 byte-order mark at the start is skipped.
ScriptParse ParseScript(std::string_view text, std::string_view fileName);

// Reads the file and parses it; a folder, a file that cannot be read or one over kMaxScriptBytes is an
// error naming the file.
ScriptParse LoadScript(const std::string& path);

}  // namespace qf
