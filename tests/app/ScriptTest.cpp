#include <gtest/gtest.h>

#include "platform/app/Script.h"

namespace qf {
namespace {

using K = ScriptCommand::Kind;

TEST(Script, ParsesEveryCommand) {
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
  ASSERT_EQ(r.commands.size(), 18u);
  const auto& c = r.commands;
  EXPECT_EQ(c[0].kind, K::Wait);
  EXPECT_DOUBLE_EQ(c[0].seconds, 1.5);
  EXPECT_EQ(c[0].line, 3);
  EXPECT_EQ(c[1].count, 3);
  EXPECT_EQ(c[2].text, "pass");
  EXPECT_DOUBLE_EQ(c[2].seconds, 60);  // the default limit
  EXPECT_DOUBLE_EQ(c[3].seconds, 20);
  EXPECT_EQ(c[4].text, "MainMenue");
  EXPECT_EQ(c[5].point, (Vec2{10, 20}));
  EXPECT_EQ(c[6].kind, K::Down);
  EXPECT_EQ(c[7].point, (Vec2{3.5f, 4}));
  EXPECT_EQ(c[8].kind, K::Up);
  EXPECT_EQ(c[9].key, Key::Q);
  EXPECT_EQ(c[10].key, Key::Return);
  EXPECT_EQ(c[11].text, " hello  world ");  // the rest of the line, as typed
  EXPECT_TRUE(c[12].flag);
  EXPECT_FALSE(c[13].flag);
  EXPECT_EQ(c[14].kind, K::AdsNext);
  EXPECT_EQ(c[14].text, "skipped");
  EXPECT_TRUE(c[15].flag);
  EXPECT_EQ(c[16].kind, K::Dump);
  EXPECT_EQ(c[17].kind, K::Quit);
  EXPECT_EQ(c[17].line, 20);
}

TEST(Script, ABadLineIsNamedWithWhatWasExpected) {
  struct Case {
    const char* text;
    const char* message;  // the whole error must contain this
  };
  for (Case c : {Case{"wait\n", "s:1: expected a time"}, Case{"wait soon", "got 'soon'"},
                 Case{"wait -1", "0 or more"}, Case{"wait 1 2", "unexpected '2' after 'wait'"},
                 Case{"frames 2.5", "whole number"}, Case{"frames", "got nothing"},
                 Case{"until", "event name"}, Case{"until pass x", "time limit"},
                 Case{"click", "object name"}, Case{"tap 1", "two numbers"}, Case{"down a b", "X Y"},
                 Case{"key F13", "got 'F13'"}, Case{"ads maybe", "ready|notready|next"},
                 Case{"ads next won", "finished|skipped|failed"}, Case{"autoplay yes", "on|off"},
                 Case{"dump now", "unexpected 'now'"}, Case{"jump 3", "unknown command 'jump'"},
                 Case{"wait 1\n# fine\n\nfly", "s:4: unknown command 'fly'"}}) {
    auto r = ParseScript(c.text, "s");
    EXPECT_NE(r.error.find(c.message), std::string::npos) << c.text << " -> " << r.error;
    EXPECT_TRUE(r.commands.empty());
  }
}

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
