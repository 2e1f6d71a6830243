/*
 * Turns the text of a session script into a header, which says how the session starts, and a list
 * of commands to run in order. LoadScript reads the file within a size limit and passes the text
 * to ParseScript, which cuts it into lines and has ParseLine turn each line into one
 * ScriptCommand. ParseLine takes words off the front of a LineParser, which keeps the first error
 * it meets. ParseScript then puts the command in the header or in the list, and the first bad line
 * ends the parse with an error and an empty list. QuoteText is the writing side of
 * LineParser::Text, so a text that the recorder quotes can be read back here.
 */
#include "platform/app/Script.h"

#include "platform/app/Options.h"
#include "platform/core/CharConv.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

namespace qf {
namespace {

// The limit for an `until` that names none: `until won` waits up to 60 seconds, `until won 5` up
// to 5.
constexpr double kDefaultUntilSeconds = 60;

// Control bytes (a NUL above all) would cut a message short or garble the terminal; show them as \xNN.
std::string Printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The loop goes by unsigned char so that UTF-8 bytes of 0x80 and above are not negative: they
  // would pass the test for c < 0x20 and be escaped.
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      // Five bytes hold a backslash, an x, two digits and the closing NUL; the byte 0x07 comes out
      // as \x07.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Two hex digits a byte; false for anything else.
bool FromHex(std::string_view hex, std::string& out) {
  // An even length is what makes reading hex[i + 1] below stay in range. An empty text passes and
  // gives an empty body.
  if (hex.size() % 2) return false;
  auto digit = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  out.clear();
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // For example "4a" gives 4 * 16 + 10 = 74, the byte 'J'. When a later digit is bad, `out`
    // keeps the bytes read so far, so callers must not use it after false.
    out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

// Returns a view into the same text, without copying. With two spaces before "ab" and one after, b
// is 2 and e is 3, so two characters are kept. The early return matters: for a blank text, b is
// npos and no range could be formed.
std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Splits off the first space-separated word.
std::string_view NextWord(std::string_view& rest) {
  // Both ends of `rest` are trimmed before and after the cut, so an empty `rest` means that
  // nothing but blanks follows; End relies on that. From "frames 3 0.5" it returns "frames" and
  // leaves "3 0.5". With nothing left it returns an empty word, which callers report as "nothing".
  // The word is a view into the script's text and lives only as long as that does.
  rest = Trim(rest);
  size_t end = rest.find_first_of(" \t");
  std::string_view word = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : Trim(rest.substr(end));
  return word;
}

// A cursor over one line: `rest` is what has not been read yet. Each reader returns true, or false
// through Fail, so a branch can chain them with && and stop at the first part that does not fit.
struct LineParser {
  std::string_view rest;
  std::string error;

  // Keeps the first message only, since that one names the place where the line went wrong. It
  // returns false so that a caller can fail and return in one statement.
  bool Fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }
  bool End(std::string_view command) {
    if (!rest.empty()) return Fail("unexpected '" + std::string(rest) + "' after '" + std::string(command) + "'");
    return true;
  }
  // `out` is written only on success, so a default that the caller put there stays until a valid
  // number replaces it. Zero is accepted here; commands that need more than 0 check that
  // themselves.
  bool Seconds(std::string_view what, double& out) {
    std::string_view w = NextWord(rest);
    const std::optional<double> seconds = ParseWhole<double>(w);
    if (!seconds || *seconds < 0) {
      return Fail("expected " + std::string(what) + " (a number of seconds, 0 or more), got " +
                  (w.empty() ? std::string("nothing") : "'" + std::string(w) + "'"));
    }
    out = *seconds;
    return true;
  }
  bool Point(Vec2& out) {
    std::string_view xs = NextWord(rest), ys = NextWord(rest);
    // Both words are taken before either is judged, so that the message can show the whole pair.
    const std::optional<double> x = ParseWhole<double>(xs), y = ParseWhole<double>(ys);
    if (!x || !y) {
      return Fail("expected a screen pixel X Y (two numbers), got '" + std::string(xs) +
                  (ys.empty() ? "" : " " + std::string(ys)) + "'");
    }
    // The point is held as float; a wider value would not convert.
    if (std::fabs(*x) > FLT_MAX || std::fabs(*y) > FLT_MAX) {
      return Fail("screen pixel '" + std::string(xs) + " " + std::string(ys) + "' is out of range");
    }
    out = {static_cast<float>(*x), static_cast<float>(*y)};
    return true;
  }
  // A JSON string literal taking the rest of the line's first token, escapes and all.
  bool Text(std::string& out) {
    // Works on a copy of `rest`, which moves on only once the literal has been read in full.
    std::string_view r = Trim(rest);
    if (r.empty() || r[0] != '"') return Fail("expected a \"quoted\" text");
    // The literal ends at the first quote that no backslash escapes.
    size_t end = 1;
    while (end < r.size() && r[end] != '"') end += r[end] == '\\' ? 2 : 1;
    // In "a\"b" the scan goes from 1 to 2, steps over the backslash and its quote to 4, and stops
    // at the closing quote at 5. A backslash that ends the line takes the scan one past the end,
    // hence >= rather than ==.
    if (end >= r.size()) return Fail("the quoted text has no closing quote");
    // With exceptions turned off, a bad escape gives a discarded value instead of a throw; that
    // value is no string, so the next line catches it.
    nlohmann::json j = nlohmann::json::parse(r.substr(0, end + 1), nullptr, false);
    if (!j.is_string()) return Fail("the quoted text is not a valid JSON string");
    out = j.get<std::string>();
    rest = Trim(r.substr(end + 1));
    return true;
  }
  // `out` is set to the word even when it matches no choice, because the message quotes it. The
  // choices are joined with bars: `network maybe` gives "expected on|off after 'network', got
  // 'maybe'".
  bool Choice(std::string_view command, std::initializer_list<std::string_view> choices,
              std::string_view& out) {
    out = NextWord(rest);
    for (auto c : choices) {
      if (out == c) return true;
    }
    std::string list;
    for (auto c : choices) list += (list.empty() ? "" : "|") + std::string(c);
    return Fail("expected " + list + " after '" + std::string(command) + "', got " +
                (out.empty() ? std::string("nothing") : "'" + std::string(out) + "'"));
  }
};

// http METHOD "URL" STATUS "BODY" | http METHOD "URL" STATUS hex BYTES | http METHOD "URL" failed "WHY"
bool ParseAnswer(LineParser& p, ScriptCommand& cmd) {
  // The answer is spread over the command's general fields: `text` is the method, `value` the
  // address, `count` the status, and `body` the reply's body or, with `flag` set, the reason for
  // the failure. Recorder::Answered writes these lines, so the two must change together.
  cmd.text = std::string(NextWord(p.rest));
  if (cmd.text.empty() || cmd.text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) {
    return p.Fail("expected 'recorded', or a method in capitals after 'http'");
  }
  if (!p.Text(cmd.value)) return false;
  std::string_view status = NextWord(p.rest);
  if (status == "failed") {
    cmd.flag = true;
  } else {
    const std::optional<int> code = ParseWhole<int>(status);
    if (!code || *code < 100 || *code > 599) {
      return p.Fail("expected an HTTP status (100 to 599) or 'failed', got " +
                    (status.empty() ? std::string("nothing") : "'" + std::string(status) + "'"));
    }
    cmd.count = *code;
  }
  // A quoted body starts with a quote, so the bare word `hex` cannot be mistaken for one. A failed
  // exchange has no bytes, only a quoted reason, and so skips this form.
  if (!cmd.flag && p.rest.substr(0, 3) == "hex") {
    NextWord(p.rest);
    if (!FromHex(NextWord(p.rest), cmd.body)) return p.Fail("expected the body's bytes as hex digits after 'hex'");
  } else if (!p.Text(cmd.body)) {
    return false;
  }
  return p.End("http");
}

// ParseLine turns away a word that is not listed here before it looks at its branches, so a new
// command needs both an entry and a branch. The order is also the order in which the message for
// an unknown command lists them.
constexpr std::string_view kCommandWords[] = {
    "wait",    "frames",  "until",       "click",           "tap",      "down",    "move",    "up",       "key",
    "keydown", "keyup",   "type",        "paste",           "pad",      "stick",   "ads",     "autoplay", "dump",
    "quit",    "step",    "size",        "focus",           "minimise", "restore", "network", "http",     "seed",     "date",
    "scene",   "setting", "max-seconds", "leaderboard-url",
};

// Fills in the fields that the command's kind uses. On false, `cmd` may be half filled and is to
// be dropped. `line` comes untrimmed because `type` keeps the blanks at its end.
bool ParseLine(std::string_view line, ScriptCommand& cmd, std::string& error) {
  using K = ScriptCommand::Kind;
  LineParser p{line, {}};
  std::string_view word = NextWord(p.rest);
  bool ok = true;
  if (std::find(std::begin(kCommandWords), std::end(kCommandWords), word) == std::end(kCommandWords)) {
    std::string list;
    for (size_t i = 0; i < std::size(kCommandWords); ++i) {
      // Puts nothing before the first word, " or " before the last and a comma before the others.
      list += i == 0 ? "" : i + 1 == std::size(kCommandWords) ? " or " : ", ";
      list += kCommandWords[i];
    }
    ok = p.Fail("unknown command '" + std::string(word) + "' (expected " + list + ")");
  } else if (word == "wait") {
    cmd.kind = K::Wait;
    ok = p.Seconds("a time", cmd.seconds) && p.End("wait");
  } else if (word == "frames") {
    cmd.kind = K::Frames;
    std::string_view n = NextWord(p.rest);
    const std::optional<long long> frames = ParseWhole<long long>(n);
    const bool counted = frames && *frames >= 0;
    // `frames 3 0.5` sets count to 3 and seconds to 0.5, while `frames 3` leaves seconds as it
    // was. This is the line that Recorder::Frame writes, with the step given only when it has
    // changed.
    if (counted) cmd.count = *frames;
    if (counted && !p.rest.empty()) {
      // frames N S: N frames of S seconds each, S the step from then on.
      ok = p.Seconds("a time step", cmd.seconds) && p.End("frames");
      // Seconds lets 0 through, so the narrower range of a step is checked afterwards; exactly 1
      // is still allowed.
      if (ok && (cmd.seconds <= 0 || cmd.seconds > 1)) ok = p.Fail("a time step is more than 0 and at most 1 s");
    } else {
      ok = counted ? p.End("frames")
                   : p.Fail("expected a number of frames (a whole number, 0 or more), got " +
                            (n.empty() ? std::string("nothing") : "'" + std::string(n) + "'"));
    }
  } else if (word == "until") {
    cmd.kind = K::Until;
    cmd.text = std::string(NextWord(p.rest));
    // Set before the optional limit is read, which then overwrites it.
    cmd.seconds = kDefaultUntilSeconds;
    if (cmd.text.empty()) ok = p.Fail("expected an event name after 'until'");
    else if (!p.rest.empty()) ok = p.Seconds("a time limit", cmd.seconds) && p.End("until");
  } else if (word == "click") {
    cmd.kind = K::Click;
    // Takes the whole rest of the line, so an object's name may contain spaces; there is no End
    // call because nothing can be left over.
    cmd.text = std::string(p.rest);
    if (cmd.text.empty()) ok = p.Fail("expected an object name after 'click'");
  } else if (word == "tap" || word == "down" || word == "move" || word == "up") {
    cmd.kind = word == "tap" ? K::Tap : word == "down" ? K::Down : word == "move" ? K::Move : K::Up;
    ok = p.Point(cmd.point) && p.End(word);
  } else if (word == "key" || word == "keydown" || word == "keyup") {
    cmd.kind = word == "key" ? K::Key : word == "keydown" ? K::KeyDown : K::KeyUp;
    // `Shift+K` becomes the key K with `flag` set, for `keydown` and `keyup` as well as `key`. The
    // prefix is six characters long and is cut only when something follows it, so a bare "Shift+"
    // goes to ParseKey whole.
    std::string_view k = NextWord(p.rest);
    // Shift+K: K pressed with Shift held.
    if (k.size() > 6 && (k.substr(0, 6) == "Shift+" || k.substr(0, 6) == "shift+")) {
      cmd.flag = true;
      k.remove_prefix(6);
    }
    auto key = ParseKey(k);
    if (!key) {
      ok = p.Fail("expected a key (a letter, a digit, KP0..KP9, Left, Right, Up, Down, Escape, Return, "
                  "Space, Backspace, Pause), got " +
                  (k.empty() ? std::string("nothing") : "'" + std::string(k) + "'"));
    } else {
      cmd.key = *key;
      ok = p.End(word);
    }
  } else if (word == "pad") {
    // pad BUTTON (press and release) or pad down|up BUTTON.
    std::string_view b = NextWord(p.rest);
    // Pad, a press and release, holds unless the first word is `down` or `up`; then the kind
    // changes and the button is the word after it.
    cmd.kind = K::Pad;
    if (b == "down" || b == "up") {
      cmd.kind = b == "down" ? K::PadDown : K::PadUp;
      b = NextWord(p.rest);
    }
    auto button = ParsePadButton(b);
    if (!button) {
      ok = p.Fail("expected a pad button (A, B, X, Y, Back, Start, LeftShoulder, RightShoulder, LeftTrigger, "
                  "RightTrigger, DpadUp, DpadDown, DpadLeft, DpadRight, LeftStick, RightStick), got " +
                  (b.empty() ? std::string("nothing") : "'" + std::string(b) + "'"));
    } else {
      cmd.pad = *button;
      ok = p.End("pad");
    }
  } else if (word == "stick") {
    cmd.kind = K::Stick;
    ok = p.Point(cmd.point) && p.End("stick");
    // Checked on the floats that Point has stored; -1 and 1 themselves are valid.
    if (ok && (std::fabs(cmd.point.x) > 1 || std::fabs(cmd.point.y) > 1)) {
      ok = p.Fail("a stick position is -1 to 1 each way");
    }
  } else if (word == "type") {
    cmd.kind = K::Type;
    // The rest of the line as written, less the one space that separates it from the command.
    std::string_view raw = line.substr(line.find("type") + 4);
    // Only one blank is the separator, so `type` followed by two spaces and "a" types a space and
    // then the letter. p.rest would not do here, because NextWord has trimmed both its ends. An
    // empty text is accepted.
    if (!raw.empty() && (raw[0] == ' ' || raw[0] == '\t')) raw.remove_prefix(1);
    while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    cmd.text = std::string(raw);
  } else if (word == "ads") {
    std::string_view what;
    if (!p.Choice("ads", {"ready", "notready", "next", "mode"}, what)) {
      ok = false;
    } else if (what == "mode") {
      // The one `ads` form that belongs to the header: ParseScript refuses it once a command has
      // been listed, while the other forms act during the session.
      cmd.kind = K::AdsMode;
      std::string_view mode;
      ok = p.Choice("ads mode", {"screen", "finish", "skip", "fail", "never"}, mode) && p.End("ads mode");
      cmd.text = std::string(mode);
    } else if (what == "next") {
      cmd.kind = K::AdsNext;
      std::string_view result;
      ok = p.Choice("ads next", {"finished", "skipped", "failed"}, result) && p.End("ads next");
      cmd.text = std::string(result);
    } else {
      cmd.kind = K::Ads;
      cmd.flag = what == "ready";
      ok = p.End("ads");
    }
  } else if (word == "autoplay") {
    cmd.kind = K::Autoplay;
    std::string_view v;
    ok = p.Choice("autoplay", {"on", "off", "runs"}, v) && p.End("autoplay");
    // `flag` says whether the bot plays at all and `text` keeps the exact word, since `on` and
    // `runs` both set the flag and the header has to tell them apart.
    cmd.flag = v != "off";
    cmd.text = std::string(v);
  } else if (word == "step") {
    cmd.kind = K::Step;
    ok = p.Seconds("a time step", cmd.seconds) && p.End("step");
    if (ok && (cmd.seconds <= 0 || cmd.seconds > 1)) ok = p.Fail("a time step is more than 0 and at most 1 s");
  } else if (word == "paste") {
    cmd.kind = K::Paste;
    ok = p.Text(cmd.text) && p.End("paste");
  } else if (word == "size") {
    cmd.kind = K::Size;
    std::string_view v = NextWord(p.rest);
    ok = ParseSize(std::string(v), cmd.size) ? p.End("size")
                                : p.Fail("expected WxH in pixels (16 to 16384 each), got " +
                                         (v.empty() ? std::string("nothing") : "'" + std::string(v) + "'"));
  } else if (word == "seed") {
    cmd.kind = K::Seed;
    std::string_view v = NextWord(p.rest);
    // Read at the full 64 bits, because the recorder writes a uint64_t and a narrower type could
    // not hold every recorded seed.
    const std::optional<uint64_t> seed = ParseWhole<uint64_t>(v);
    if (seed) cmd.seed = *seed;
    ok = seed ? p.End("seed")
              : p.Fail("expected a seed (a whole number, 0 or more), got " +
                       (v.empty() ? std::string("nothing") : "'" + std::string(v) + "'"));
  } else if (word == "date") {
    cmd.kind = K::Date;
    const std::string v(NextWord(p.rest));
    const std::optional<int64_t> date = ParseUtcTime(v);
    if (date) cmd.date = *date;
    ok = date ? p.End("date")
              : p.Fail("expected a UTC date, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS, got " +
                       (v.empty() ? std::string("nothing") : "'" + v + "'"));
  } else if (word == "scene") {
    cmd.kind = K::Scene;
    cmd.text = std::string(NextWord(p.rest));
    ok = cmd.text.empty() ? p.Fail("expected a scene name after 'scene'") : p.End("scene");
  } else if (word == "max-seconds") {
    cmd.kind = K::MaxSeconds;
    ok = p.Seconds("a time limit (0: none)", cmd.seconds) && p.End("max-seconds");
  } else if (word == "setting") {
    cmd.kind = K::Setting;
    cmd.text = std::string(NextWord(p.rest));
    if (cmd.text.empty()) {
      ok = p.Fail("expected a key after 'setting'");
    } else if (!p.rest.empty() && p.rest[0] == '"') {
      // The quote alone decides the type: `setting level 7` stores a number, `setting level "7"` a
      // text, which `flag` marks. The key is a single word, which is why the recorder leaves out
      // keys with blanks in them.
      cmd.flag = true;
      ok = p.Text(cmd.value) && p.End("setting");
    } else {
      std::string_view v = NextWord(p.rest);
      const std::optional<int> number = ParseWhole<int>(v);
      if (number) cmd.count = *number;
      ok = number ? p.End("setting")
                  : p.Fail("expected a whole number or a \"quoted\" text after the key, got " +
                           (v.empty() ? std::string("nothing") : "'" + std::string(v) + "'"));
    }
  } else if (word == "http") {
    // The whole rest has to match, so `http recorded x` goes on to ParseAnswer and fails there, as
    // its method is not in capitals.
    if (Trim(p.rest) == "recorded") {
      cmd.kind = K::HttpRecorded;
    } else {
      cmd.kind = K::HttpAnswer;
      ok = ParseAnswer(p, cmd);
    }
  } else if (word == "leaderboard-url") {
    cmd.kind = K::LeaderboardUrl;
    ok = p.Text(cmd.text) && p.End("leaderboard-url");
  } else if (word == "network") {
    cmd.kind = K::Network;
    std::string_view v;
    ok = p.Choice("network", {"on", "off"}, v) && p.End("network");
    cmd.flag = v == "on";
  } else if (word == "dump") {
    cmd.kind = K::Dump;
    ok = p.End("dump");
  } else if (word == "quit") {
    cmd.kind = K::Quit;
    ok = p.End("quit");
  } else if (word == "focus") {
    // The window losing or regaining the keyboard focus, as the window reports it.
    cmd.kind = K::Focus;
    std::string_view v;
    ok = p.Choice("focus", {"lost", "gained"}, v) && p.End("focus");
    cmd.flag = v == "gained";
  } else if (word == "minimise" || word == "restore") {
    cmd.kind = word == "minimise" ? K::Minimise : K::Restore;
    ok = p.End(word);
  } else {
    // A word in the list that no branch above reads: a fault here, not in the script.
    ok = p.Fail("the command '" + std::string(word) + "' is listed but not read");
  }
  error = p.error;
  return ok;
}

}  // namespace

// The span points at a constant array that lasts as long as the program, so callers may keep it.
std::span<const std::string_view> ScriptCommandWords() { return kCommandWords; }

// On failure `error` is set and `commands` is empty, but `header` may still hold what earlier
// lines set, so check `error` first. `fileName` serves only to begin the messages.
ScriptParse ParseScript(std::string_view text, std::string_view fileName) {
  ScriptParse result;
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // A byte order mark left in place would stick to the first word, and a valid first line would be
  // refused as an unknown command.
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  int number = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    // Lines may end in LF, CR or CR LF. In "a\r\nb" the break is at 1 and the next line starts at
    // 3; taken as two breaks, the pair would add an empty line and put the line numbers in
    // messages off.
    size_t nl = text.find_first_of("\r\n", pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (nl == std::string_view::npos) pos = text.size();
    else pos = nl + (text[nl] == '\r' && nl + 1 < text.size() && text[nl + 1] == '\n' ? 2 : 1);
    ++number;
    // Blank lines and comments count towards the limit too, since the number rises before they are
    // skipped.
    if (number > kMaxScriptLines) {
      result.error = Printable(std::string(fileName) + ":" + std::to_string(number) + ": more than " +
                               std::to_string(kMaxScriptLines) + " lines");
      result.commands.clear();
      return result;
    }
    // The trimmed copy is for the skip test and the messages; ParseLine still gets the line as
    // written.
    std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    // A fresh command for each line, so that no flag or count carries over from the line before.
    ScriptCommand cmd{};
    cmd.line = number;
    std::string error;
    if (!ParseLine(line, cmd, error)) {
      result.error = Printable(std::string(fileName) + ":" + std::to_string(number) + ": " + error +
                               " in '" + std::string(trimmed) + "'");
      result.commands.clear();
      return result;
    }
    using K = ScriptCommand::Kind;
    // `size` and `autoplay` are not among these because they may also change during a session.
    const bool headerOnly = cmd.kind == K::Seed || cmd.kind == K::Scene || cmd.kind == K::Setting ||
                            cmd.kind == K::AdsMode || cmd.kind == K::MaxSeconds || cmd.kind == K::HttpRecorded ||
                            cmd.kind == K::LeaderboardUrl || cmd.kind == K::Date;
    // Header lines are never added to the list, so a list with anything in it means that the
    // session has begun.
    if (headerOnly && !result.commands.empty()) {
      result.error = Printable(std::string(fileName) + ":" + std::to_string(number) +
                               ": this command says how the session starts, so it comes before every "
                               "other command, in '" + std::string(trimmed) + "'");
      result.commands.clear();
      return result;
    }
    ScriptHeader& h = result.header;
    // An answer or an address of a recorded service in a session that sends its requests would be
    // taken for the network's: the header says which kind of session this is.
    if ((cmd.kind == K::HttpAnswer || cmd.kind == K::LeaderboardUrl) && !h.httpRecorded) {
      // Quotes at most 200 bytes of the line, because a recorded answer can carry a whole reply
      // body.
      result.error = Printable(std::string(fileName) + ":" + std::to_string(number) +
                               ": a recorded answer or service needs 'http recorded' before it, in '" +
                               std::string(trimmed.substr(0, 200)) + "'");
      result.commands.clear();
      return result;
    }
    // Position decides for `size` and `autoplay`. In a script of `size 800x600`, `frames 1`, `size
    // 640x480`, the first goes to the header and the last is listed as a command, to run after the
    // frame.
    if (result.commands.empty() && (headerOnly || cmd.kind == K::Size || cmd.kind == K::Autoplay)) {
      // A repeated header line replaces the earlier value, except for `setting`, whose lines are
      // all kept in order.
      switch (cmd.kind) {
        case K::Seed: h.seed = cmd.seed; break;
        case K::Date: h.date = cmd.date; break;
        case K::Scene: h.scene = cmd.text; break;
        case K::Size: h.size = cmd.size; break;
        case K::MaxSeconds: h.maxSeconds = cmd.seconds; break;
        case K::AdsMode: h.adsMode = cmd.text; break;
        case K::HttpRecorded: h.httpRecorded = true; break;
        case K::LeaderboardUrl: h.leaderboardUrl = cmd.text; break;
        case K::Setting:
          // The cast loses nothing, as ParseLine read the number as an int. Moving the texts out
          // is fine because `cmd` is not used again after this switch.
          h.settings.push_back({std::move(cmd.text), cmd.flag, static_cast<int>(cmd.count), std::move(cmd.value)});
          break;
        case K::Autoplay:
          h.autoplay = cmd.flag;
          h.autoplayRuns = cmd.text == "runs";
          break;
        default: break;
      }
      // Skips the push below; this keeps the list empty, and the header open, until the first real
      // command.
      continue;
    }
    result.commands.push_back(std::move(cmd));
  }
  return result;
}

// The result fits on one script line: JSON writes a line break inside the text as \n, and the
// indent of -1 adds none of its own.
std::string QuoteText(std::string_view text) {
  // Invalid UTF-8 becomes U+FFFD rather than stop the recording.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ScriptParse LoadScript(const std::string& path) {
  ScriptParse result;
  std::error_code ec;
  // The overload with an error code does not throw. If the query itself fails it returns false,
  // and the open below reports the trouble.
  if (std::filesystem::is_directory(path, ec)) {
    result.error = Printable("the script " + path + " is a folder, not a file");
    return result;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text;
  // Read in pieces up to one byte over the limit, so even a file of unknown size (a pipe) stays bounded.
  char buffer[1 << 16];
  while (in && text.size() <= kMaxScriptBytes) {
    // The last read usually comes up short and sets the fail bit, which ends the loop; gcount says
    // how many bytes did arrive, so the tail is kept.
    in.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<size_t>(in.gcount()));
  }
  // The fail bit is not tested, because reaching the end of the file sets it too. Only a file that
  // did not open or a real read error counts; an empty file goes on and parses to an empty script.
  if (!in.is_open() || in.bad()) {
    result.error = Printable("cannot read the script " + path);
    return result;
  }
  if (text.size() > kMaxScriptBytes) {
    // Shifting right by 20 divides by 1048576, which turns bytes into whole MiB.
    result.error = Printable("the script " + path + " is larger than " +
                             std::to_string(kMaxScriptBytes >> 20) + " MiB");
    return result;
  }
  return ParseScript(text, path);
}

}  // namespace qf
