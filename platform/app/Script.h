#pragma once
// The headless runner's script: one command a line, parsed whole before the run starts.

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Math.h"
#include "platform/input/Input.h"

namespace qf {

struct ScriptCommand {
  enum class Kind {
    Wait, Frames, Until, Click, Tap, Down, Move, Up, Key, Type, Ads, AdsNext, Autoplay, Dump, Quit, Size,
    Focus, Minimise, Restore, Pad, PadDown, PadUp, Stick
  };
  Kind kind;
  int line = 0;
  double seconds = 0;    // Wait; Until's time limit
  long long count = 0;   // Frames
  std::string text;      // Until's event, Click's name, Type's text, AdsNext's result
  Vec2 point;            // Tap, Down, Move, Up; Stick's position
  qf::Key key = qf::Key::None;
  qf::PadButton pad = qf::PadButton::Count;  // Pad, PadDown, PadUp
  bool flag = false;     // Ads ready, Autoplay on, Focus gained, Key with Shift held
  Vec2Int size;          // Size: the screen size from the next frame on
};

struct ScriptParse {
  std::vector<ScriptCommand> commands;
  std::string error;  // "FILE:LINE: ..." for the first line that does not parse; empty if none
};

// A script longer than this is refused rather than held in memory: a recorded session of a few hours
// is well under both.
inline constexpr size_t kMaxScriptBytes = 8u << 20;
inline constexpr int kMaxScriptLines = 500000;

// Lines may end in LF, CRLF or CR; a UTF-8 byte-order mark at the start is skipped.
ScriptParse ParseScript(std::string_view text, std::string_view fileName);

// Reads the file and parses it; a folder, a file that cannot be read or one over kMaxScriptBytes is an
// error naming the file.
ScriptParse LoadScript(const std::string& path);

}  // namespace qf
