/*
 * Feeds small scripts to ParseScript and checks the result: a header saying how the session
 * starts, a list of commands carrying their line numbers, and an error text. Parsing is all or
 * nothing, so the tests look at the error first and index the commands only when it is empty; a
 * refused script must leave no commands. LoadScript gets the same checks through real files in a
 * temporary folder. The last test leaves scripts for the input layer, whose state is shared by the
 * whole process and so is reset around each case.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/app/Script.h"

namespace qf {
namespace {

using K = ScriptCommand::Kind;

TEST(Script, ParsesEveryCommand) {
  // The odd spots are deliberate: one CRLF among LF endings, spaces before "dump", and no line end
  // after "quit". None of them may change what is parsed.
  const char* text =
      "# a comment\n"
      "\n"
      "wait 1.5\n"
      "frames 3\n"
      "until pass\n"
      "until run_end 20\n"
      "click MainMenue\n"
      "tap 10 20\n"
      "down 1 2\r\n"
      "move 3.5 4\n"
      "up 5 6\n"
      "key q\n"
      "key Return\n"
      "type  hello  world \n"
      "ads ready\n"
      "ads notready\n"
      "ads next skipped\n"
      "autoplay on\n"
      "   dump\n"
      "quit";
  auto r = ParseScript(text, "s.txt");
  ASSERT_EQ(r.error, "");
  // An ASSERT, as every index below relies on it: with fewer commands the test has to stop here
  // rather than read past the end.
  ASSERT_EQ(r.commands.size(), 18u);
  const auto& c = r.commands;
  EXPECT_EQ(c[0].kind, K::Wait);
  EXPECT_DOUBLE_EQ(c[0].seconds, 1.5);
  EXPECT_EQ(c[0].line, 3);
  EXPECT_EQ(c[1].count, 3);
  EXPECT_EQ(c[2].text, "pass");
  EXPECT_DOUBLE_EQ(c[2].seconds, 60);  // the default limit
  // The second word of "until" replaces the default limit of 60 seconds that c[2] shows.
  EXPECT_DOUBLE_EQ(c[3].seconds, 20);
  EXPECT_EQ(c[4].text, "MainMenue");
  EXPECT_EQ(c[5].point, (Vec2{10, 20}));
  EXPECT_EQ(c[6].kind, K::Down);
  EXPECT_EQ(c[7].point, (Vec2{3.5f, 4}));
  EXPECT_EQ(c[8].kind, K::Up);
  EXPECT_EQ(c[9].key, Key::Q);
  EXPECT_EQ(c[10].key, Key::Return);
  // Only the single space that ends the word "type" is dropped. The second space before "hello",
  // the double one in the middle and the one at the end are all part of the text.
  EXPECT_EQ(c[11].text, " hello  world ");  // the rest of the line, as typed
  EXPECT_TRUE(c[12].flag);
  EXPECT_FALSE(c[13].flag);
  EXPECT_EQ(c[14].kind, K::AdsNext);
  EXPECT_EQ(c[14].text, "skipped");
  EXPECT_TRUE(c[15].flag);
  EXPECT_EQ(c[16].kind, K::Dump);
  EXPECT_EQ(c[17].kind, K::Quit);
  EXPECT_EQ(c[17].line, 20);

  // After the first frame a size is a resize (before it, the session's starting size).
  auto resize = ParseScript("frames 1\nsize 1280x720\n", "s");
  ASSERT_EQ(resize.error, "");
  ASSERT_EQ(resize.commands.size(), 2u);
  EXPECT_EQ(resize.commands[1].kind, K::Size);
  EXPECT_EQ(resize.commands[1].size, (Vec2Int{1280, 720}));
}

// A recording's lines: the opening ones say how the session starts and leave the command list;
// a later size is a resize; texts are JSON strings, escapes and all.
TEST(Script, ARecordingsHeaderAndFrameLinesRead) {
  // The text is escaped twice, once for C++ and once for JSON: \\\" here reaches the parser as \"
  // and becomes a plain quote in the value. Ten header lines come first, then ten commands
  // starting at "frames 2".
  const char* text =
      "# recorded\n"
      "seed 18446744073709551615\n"
      "scene Game\n"
      "size 800x600\n"
      "max-seconds 0\n"
      "ads mode screen\n"
      "setting CurrentLevel -2\n"
      "setting PlayerName \"A \\\"b\\\" \\u00e9\\n\"\n"
      "autoplay runs\n"
      "http recorded\n"
      "leaderboard-url \"http://board:8080\"\n"
      "frames 2 0.016667\n"
      "keydown Left\n"
      "keyup Left\n"
      "paste \"x\\ty\"  \n"
      "size 1280x1024\n"
      "step 0.25\n"
      "network on\n"
      "http GET \"http://board:8080/users?page=2\" 200 \"{\\\"data\\\":[]}\"\n"
      "http POST \"http://board:8080/users\" 201 hex 00ff41\n"
      "http PUT \"http://board:8080/users/(hidden)\" failed \"Timeout was reached\"\n";
  auto r = ParseScript(text, "s");
  ASSERT_EQ(r.error, "");
  const ScriptHeader& h = r.header;
  // The largest unsigned 64-bit number. Read through a signed integer or a double it would not
  // come back exactly, and a replay would start from another seed.
  EXPECT_EQ(h.seed, 18446744073709551615ull);
  EXPECT_EQ(h.scene, "Game");
  EXPECT_EQ(h.size, (Vec2Int{800, 600}));
  EXPECT_EQ(h.maxSeconds, 0.0);
  EXPECT_EQ(h.adsMode, "screen");
  ASSERT_EQ(h.settings.size(), 2u);
  EXPECT_EQ(h.settings[0].key, "CurrentLevel");
  EXPECT_FALSE(h.settings[0].isText);
  EXPECT_EQ(h.settings[0].number, -2);
  EXPECT_TRUE(h.settings[1].isText);
  EXPECT_EQ(h.settings[1].text, "A \"b\" \u00e9\n");
  // The single word "runs" sets both flags, while "autoplay on" in the test above stays a command.
  EXPECT_TRUE(h.autoplay && h.autoplayRuns);
  EXPECT_TRUE(h.httpRecorded);
  EXPECT_EQ(h.leaderboardUrl, "http://board:8080");
  ASSERT_EQ(r.commands.size(), 10u);
  const auto& c = r.commands;
  EXPECT_EQ(c[0].kind, K::Frames);
  EXPECT_EQ(c[0].count, 2);
  // Compared exactly, not nearly: the decimal text has to give the same double as the literal, or
  // replayed frames would drift from the recorded ones.
  EXPECT_EQ(c[0].seconds, 0.016667);
  EXPECT_EQ(c[1].kind, K::KeyDown);
  EXPECT_EQ(c[1].key, Key::Left);
  EXPECT_EQ(c[2].kind, K::KeyUp);
  EXPECT_EQ(c[3].kind, K::Paste);
  // Blanks after the closing quote are ignored, unlike those at the end of a "type" line, because
  // the quotes mark where the text ends.
  EXPECT_EQ(c[3].text, "x\ty");
  EXPECT_EQ(c[4].kind, K::Size);
  EXPECT_EQ(c[4].size, (Vec2Int{1280, 1024}));
  EXPECT_EQ(c[5].kind, K::Step);
  EXPECT_EQ(c[5].seconds, 0.25);
  EXPECT_EQ(c[6].kind, K::Network);
  EXPECT_TRUE(c[6].flag);
  // How an http line lands in a command's general fields: method in text, address in value,
  // failure in flag, status in count. A failed request has status 0 and carries its error message
  // as the body.
  struct Answer {
    const char* method;
    const char* url;
    bool failed;
    long long status;
    // A std::string rather than a char pointer, since a hex body may hold zero bytes and a pointer
    // would lose all that follows the first.
    std::string body;
  };
  // In the second body, hex 00ff41 is a zero byte, 0xFF and 'A'. The literal is split before the A
  // because \xff would otherwise take it as another hex digit, and the length 3 is given because
  // the text starts with a zero byte.
  const Answer answers[] = {{"GET", "http://board:8080/users?page=2", false, 200, "{\"data\":[]}"},
                            {"POST", "http://board:8080/users", false, 201,
                             std::string("\0\xff"
                                         "A",
                                         3)},
                            {"PUT", "http://board:8080/users/(hidden)", true, 0, "Timeout was reached"}};
  for (size_t i = 0; i < std::size(answers); ++i) {
    // The answers start at index 7, after frames, keydown, keyup, paste, size, step and network.
    const ScriptCommand& a = c[7 + i];
    EXPECT_EQ(a.kind, K::HttpAnswer);
    EXPECT_EQ(a.text, answers[i].method);
    EXPECT_EQ(a.value, answers[i].url);
    EXPECT_EQ(a.flag, answers[i].failed);
    EXPECT_EQ(a.count, answers[i].status);
    EXPECT_EQ(a.body, answers[i].body);
  }
  // What a recording writes for any text reads back as that text.
  for (std::string t : {std::string("plain"), std::string("\"\\\n\r\t\x01 ü 字"), std::string()}) {
    auto back = ParseScript("paste " + QuoteText(t) + "\n", "s");
    ASSERT_EQ(back.error, "") << QuoteText(t);
    EXPECT_EQ(back.commands.at(0).text, t);
  }
}

TEST(Script, ABadLineIsNamedWithWhatWasExpected) {
  struct Case {
    const char* text;
    const char* message;  // the whole error must contain this
  };
  for (Case c : {Case{"wait\n", "s:1: expected a time"},
                 Case{"wait soon", "got 'soon'"},
                 Case{"wait -1", "0 or more"},
                 Case{"wait 1 2", "unexpected '2' after 'wait'"},
                 Case{"frames 2.5", "whole number"},
                 Case{"frames", "got nothing"},
                 Case{"until", "event name"},
                 Case{"until pass x", "time limit"},
                 Case{"click", "object name"},
                 Case{"tap 1", "two numbers"},
                 Case{"down a b", "X Y"},
                 Case{"key F13", "got 'F13'"},
                 Case{"ads maybe", "ready|notready|next"},
                 Case{"ads next won", "finished|skipped|failed"},
                 Case{"autoplay yes", "on|off"},
                 Case{"dump now", "unexpected 'now'"},
                 Case{"size 8x8", "got '8x8'"},
                 Case{"size 720", "WxH"},
                 Case{"size 720x1280 now", "unexpected 'now'"},
                 Case{"jump 3", "unknown command 'jump'"},
                 Case{"wait 1\n# fine\n\nfly", "s:4: unknown command 'fly'"},
                 Case{"tap 1e39 5", "out of range"},
                 Case{"move 5 -1e39", "out of range"},
                 Case{"wait 1e400", "got '1e400'"},
                 Case{"frames -3", "0 or more"},
                 Case{"frames 99999999999999999999", "whole number"},
                 Case{"wait 1\r\rfly", "s:3: unknown command 'fly'"},
                 Case{"wait 1\nseed 3", "s:2: this command says how the session starts"},
                 Case{"tap 1 1\nsetting A 1", "s:2: this command says"},
                 Case{"seed -1", "got '-1'"},
                 Case{"setting", "a key"},
                 Case{"setting A 1.5", "got '1.5'"},
                 Case{"setting A \"open", "no closing quote"},
                 Case{"paste hi", "quoted"},
                 Case{"paste \"\\q\"", "not a valid JSON string"},
                 Case{"frames 1 0", "more than 0"},
                 Case{"step 2", "at most 1 s"},
                 Case{"size 10x10", "16 to 16384"},
                 Case{"ads mode loud", "screen|finish"},
                 Case{"keyup", "expected a key"},
                 Case{"http GET \"u\" 200 \"\"", "needs 'http recorded' before it"},
                 Case{"leaderboard-url \"u\"", "needs 'http recorded' before it"},
                 Case{"http recorded\nhttp get \"u\" 200 \"\"", "s:2: expected 'recorded', or a method"},
                 Case{"http recorded\nhttp GET \"u\" 99 \"\"", "100 to 599"},
                 Case{"http recorded\nhttp GET \"u\" 200 hex 4g", "hex digits"},
                 Case{"http recorded\nhttp GET \"u\" 200 hex 414", "hex digits"},
                 Case{"http recorded\nhttp GET u 200 \"\"", "quoted"},
                 Case{"http recorded\nhttp GET \"u\" 200", "quoted"},
                 Case{"wait 1\nhttp recorded", "s:2: this command says"},
                 Case{"network maybe", "on|off"},
                 Case{"\xEF\xBB\xBFwait 1\r\nfly\r\n", "s:2: unknown command 'fly'"}}) {
    auto r = ParseScript(c.text, "s");
    EXPECT_NE(r.error.find(c.message), std::string::npos) << c.text << " -> " << r.error;
    // Holds even where earlier lines were good, as with "wait 1" before "fly": a script never
    // comes back half parsed.
    EXPECT_TRUE(r.commands.empty());
  }
}

TEST(Script, EveryLineEndingAndAByteOrderMarkReadTheSame) {
  struct Case {
    const char* name;
    std::string text;
  };
  for (const Case& c : {Case{"LF", "wait 1\ntap 3 4\ntype hi\n"}, Case{"CRLF", "wait 1\r\ntap 3 4\r\ntype hi\r\n"},
                        Case{"CR", "wait 1\rtap 3 4\rtype hi\r"}, Case{"mixed", "wait 1\r\ntap 3 4\rtype hi"},
                        Case{"BOM", "\xEF\xBB\xBFwait 1\ntap 3 4\ntype hi"}}) {
    auto r = ParseScript(c.text, "s");
    ASSERT_EQ(r.error, "") << c.name;
    ASSERT_EQ(r.commands.size(), 3u) << c.name;
    EXPECT_EQ(r.commands[0].kind, K::Wait) << c.name;
    EXPECT_EQ(r.commands[1].line, 2) << c.name;
    EXPECT_EQ(r.commands[1].point, (Vec2{3, 4})) << c.name;
    EXPECT_EQ(r.commands[2].line, 3) << c.name;
    // "type" keeps the rest of its line, so a CR left behind by the line splitting would show up
    // here.
    EXPECT_EQ(r.commands[2].text, "hi") << c.name;
  }
}

TEST(Script, ControlBytesInABadLineAreShownNotCutShort) {
  // The length is given because the text holds a zero byte, at which a plain literal would end. It
  // counts 7 bytes for the first line and 13 for the second, its line end included.
  auto r = ParseScript(std::string("wait 1\nwait 2\0x\x1b[2J\n", 20), "s");
  EXPECT_NE(r.error.find("s:2:"), std::string::npos) << r.error;
  // A raw zero byte would cut the message short wherever it is printed as a C string, and a raw
  // escape byte could make a terminal act on it. Both must appear as \x and two hex digits
  // instead.
  EXPECT_EQ(r.error.find('\0'), std::string::npos);
  EXPECT_EQ(r.error.find('\x1b'), std::string::npos);
  EXPECT_NE(r.error.find("in 'wait 2\\x00x\\x1B[2J'"), std::string::npos) << r.error;
}

TEST(Script, ALineCountOverTheLimitIsRefusedAtThatLine) {
  // One line end fewer than the limit puts "quit" on the last line allowed; blank lines count
  // towards the limit like any others.
  auto atLimit = ParseScript(std::string(kMaxScriptLines - 1, '\n') + "quit", "s");
  ASSERT_EQ(atLimit.error, "");
  ASSERT_EQ(atLimit.commands.size(), 1u);
  EXPECT_EQ(atLimit.commands[0].line, kMaxScriptLines);

  // One more line end moves "quit" to the first line past the limit, which is the line the error
  // must name.
  auto over = ParseScript(std::string(kMaxScriptLines, '\n') + "quit", "s");
  EXPECT_NE(over.error.find("s:" + std::to_string(kMaxScriptLines + 1) + ": more than"), std::string::npos)
      << over.error;
  EXPECT_TRUE(over.commands.empty());
}

TEST(Script, LoadRefusesWhatIsNotAReadableScriptOfBoundedSize) {
  // An array, not a pointer to a literal, because mkdtemp writes the folder's real name over the
  // X's.
  char tmpl[] = "/tmp/quadfit-script-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  // Binary mode keeps the bytes as given, line endings included. The stream is a temporary that
  // closes at the end of its statement, so the file is complete before LoadScript opens it.
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  };
  const std::string plain = write("plain.txt", "\xEF\xBB\xBFwait 1\r\nquit\r\n");
  struct Case {
    std::string path;
    const char* message;  // empty: loads
  };
  // The size limit is tried from both sides: one byte over is refused, and limit.txt is exactly on
  // it, the 5 bytes taken off making room for "\nquit". Its long first line is a comment, so only
  // the quit is parsed.
  for (const Case& c : {Case{plain, ""}, Case{dir.string(), "is a folder"},
                        Case{(dir / "missing.txt").string(), "cannot read"},
                        Case{plain + "/below-a-file.txt", "cannot read"},
                        Case{write("big.txt", std::string(kMaxScriptBytes + 1, '#')), "larger than"},
                        Case{write("limit.txt", std::string(kMaxScriptBytes - 5, '#') + "\nquit"), ""}}) {
    auto r = LoadScript(c.path);
    if (*c.message == 0) {
      EXPECT_EQ(r.error, "") << c.path;
      EXPECT_FALSE(r.commands.empty()) << c.path;
    } else {
      EXPECT_NE(r.error.find(c.message), std::string::npos) << c.path << " -> " << r.error;
      EXPECT_NE(r.error.find(c.path), std::string::npos) << r.error;
      EXPECT_TRUE(r.commands.empty());
    }
  }
  // Reached even when a case fails, since the loop uses only EXPECT, which carries on.
  std::filesystem::remove_all(dir);
}

// What the window reports of itself, for runs that pause on it; and the Pause key.
TEST(Script, WindowCommandsAndThePauseKeyParse) {
  auto r = ParseScript("focus lost\nfocus gained\nminimise\nrestore\nkey Pause\n", "s");
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.commands.size(), 5u);
  const auto& c = r.commands;
  EXPECT_EQ(c[0].kind, K::Focus);
  EXPECT_FALSE(c[0].flag);
  EXPECT_TRUE(c[1].flag);
  EXPECT_EQ(c[2].kind, K::Minimise);
  EXPECT_EQ(c[3].kind, K::Restore);
  EXPECT_EQ(c[4].key, Key::Pause);
  // A missing word, an unknown one, and extra words after commands that take none.
  for (const char* bad : {"focus", "focus away", "minimise now", "restore 1"}) {
    EXPECT_NE(ParseScript(bad, "s").error, "") << bad;
  }
}

// Letter case does not matter, and a bare digit means the number row while KP or keypad before it
// means the keypad. The whole word has to match: "KP" without a digit and "Leftish" give no key.
TEST(Script, KeysAcceptLettersDigitsKeypadAndNames) {
  EXPECT_EQ(ParseKey("a"), Key::A);
  EXPECT_EQ(ParseKey("W"), Key::W);
  EXPECT_EQ(ParseKey("7"), Key::Num7);
  EXPECT_EQ(ParseKey("KP7"), Key::Keypad7);
  EXPECT_EQ(ParseKey("keypad3"), Key::Keypad3);
  EXPECT_EQ(ParseKey("space"), Key::Space);
  EXPECT_EQ(ParseKey("Escape"), Key::Escape);
  EXPECT_FALSE(ParseKey(""));
  EXPECT_FALSE(ParseKey("KP"));
  EXPECT_FALSE(ParseKey("Leftish"));
  EXPECT_EQ(KeyName(Key::Keypad9), "KP9");
  EXPECT_EQ(KeyName(Key::Return), "Return");
}

}  // namespace
}  // namespace qf

namespace qf {
namespace {

TEST(Script, PadStickAndShiftedKeyCommands) {
  using K = ScriptCommand::Kind;
  // "pad A" is a full press in one command, while down and up are separate so that a button can be
  // held. Button names ignore case, and "Shift+" sets the key command's flag.
  auto r = ParseScript("pad A\npad down lefttrigger\npad up LeftTrigger\nstick 0.5 -1\nkey Shift+Tab\n", "s");
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.commands.size(), 5u);
  EXPECT_EQ(r.commands[0].kind, K::Pad);
  EXPECT_EQ(r.commands[0].pad, PadButton::A);
  EXPECT_EQ(r.commands[1].kind, K::PadDown);
  EXPECT_EQ(r.commands[1].pad, PadButton::LeftTrigger);
  EXPECT_EQ(r.commands[2].kind, K::PadUp);
  EXPECT_EQ(r.commands[3].kind, K::Stick);
  EXPECT_EQ(r.commands[3].point, (Vec2{0.5f, -1}));
  EXPECT_EQ(r.commands[4].key, Key::Tab);
  EXPECT_TRUE(r.commands[4].flag);
  // Among these, "stick 2 0" goes beyond the stick's range, whose end at -1 is accepted above.
  for (const char* bad : {"pad Z", "pad", "pad down", "stick 2 0", "stick 0", "pad A B"}) {
    auto b = ParseScript(bad, "s");
    EXPECT_NE(b.error, "") << bad;
    EXPECT_TRUE(b.commands.empty()) << bad;
  }
}

// The pad's menu buttons stand for keys, so every screen that answers the keyboard answers a pad.
TEST(Script, PadButtonsAlsoPressTheirKeys) {
  struct Case {
    PadButton pad;
    Key key;
  };
  // LeftShoulder stands for no key, so for it none of the six menu keys may go down.
  for (Case c : {Case{PadButton::A, Key::Return}, Case{PadButton::B, Key::Escape}, Case{PadButton::DpadUp, Key::Up},
                 Case{PadButton::DpadDown, Key::Down}, Case{PadButton::DpadLeft, Key::Left},
                 Case{PadButton::DpadRight, Key::Right}, Case{PadButton::LeftShoulder, Key::None}}) {
    // Input is shared by the whole process; without this, a press from the case before could still
    // count in this one.
    Input::Reset();
    Input::QueuePadPress(c.pad);
    Input::BeginFrame();
    // One queued press shows as both down and released within the same frame, so code waiting for
    // either sees it.
    EXPECT_TRUE(Input::PadWentDown(c.pad)) << PadButtonName(c.pad);
    EXPECT_TRUE(Input::PadReleased(c.pad)) << PadButtonName(c.pad);
    if (c.key != Key::None) {
      EXPECT_TRUE(Input::KeyReleased(c.key)) << PadButtonName(c.pad);
    }
    for (Key k : {Key::Return, Key::Escape, Key::Up, Key::Down, Key::Left, Key::Right}) {
      if (k != c.key) {
        EXPECT_FALSE(Input::KeyWentDown(k)) << PadButtonName(c.pad) << " " << KeyName(k);
      }
    }
  }
  // Leaves no press behind for whichever test runs next.
  Input::Reset();
}

}  // namespace
}  // namespace qf
