/*
 * Checks how ParseOptions turns a list of arguments into either an Options value or an error text.
 * The list comes without the program name, and the leaderboard address from the environment is a
 * plain parameter, so the tests need not set real variables. An empty error means that the parse
 * succeeded.
 */
#include <gtest/gtest.h>

#include "platform/app/Options.h"

namespace qf {
namespace {

// Values that have a default elsewhere in these tests differ from it here, such as 30 for a frame
// rate of 60, so an option that was ignored would show.
TEST(Options, ParsesEveryOption) {
  auto r = ParseOptions({"--headless", "--script", "s.txt", "--trace", "-", "--seed", "7", "--data-dir", "/tmp/d",
                         "--leaderboard-url", "http://127.0.0.1:9", "--network", "off", "--ads", "skip",
                         "--autoplay", "--max-seconds", "12.5", "--frame-rate", "30", "--size", "720x1280",
                         "--scene", "Game", "--screenshot", "a.png", "--screenshot-after", "2", "--record", "r.txt"},
                        "http://env");
  ASSERT_EQ(r.error, "");
  const Options& o = r.options;
  EXPECT_TRUE(o.headless);
  EXPECT_EQ(o.scriptPath, "s.txt");
  EXPECT_EQ(o.tracePath, "-");
  EXPECT_EQ(o.seed, 7u);
  EXPECT_EQ(o.dataDir, "/tmp/d");
  EXPECT_EQ(o.leaderboardUrl, "http://127.0.0.1:9");  // the option beats the environment
  EXPECT_EQ(o.network, Options::Network::Off);
  EXPECT_EQ(o.ads, Options::Ads::Skip);
  EXPECT_TRUE(o.autoplay);
  EXPECT_DOUBLE_EQ(o.MaxSecondsInForce(), 12.5);
  EXPECT_DOUBLE_EQ(o.frameRate, 30);
  EXPECT_EQ(o.size, (Vec2Int{720, 1280}));
  EXPECT_TRUE(o.sizeGiven);
  EXPECT_EQ(o.recordPath, "r.txt");
  EXPECT_EQ(o.scene, "Game");
  EXPECT_EQ(o.screenshotPath, "a.png");
  EXPECT_DOUBLE_EQ(o.screenshotAfter, 2);
}

TEST(Options, DefaultsFollowTheMode) {
  auto headless = ParseOptions({"--headless"}, "http://env").options;
  EXPECT_DOUBLE_EQ(headless.MaxSecondsInForce(), 600);
  EXPECT_EQ(headless.leaderboardUrl, "http://env");
  // The seed is optional and stays empty when not given, which differs from a seed of 0.
  EXPECT_FALSE(headless.seed);
  auto windowed = ParseOptions({}, nullptr).options;
  EXPECT_DOUBLE_EQ(windowed.MaxSecondsInForce(), 0);
  EXPECT_EQ(windowed.size, (Vec2Int{540, 960}));
  EXPECT_EQ(windowed.leaderboardUrl, "http://127.0.0.1:8080");  // a local service by default
  EXPECT_DOUBLE_EQ(windowed.frameRate, 60);
}

TEST(Options, BadArgumentsNameTheProblem) {
  struct Case {
    std::vector<std::string> args;
    const char* mentions;
  };
  // "nan" has its own case because it compares false with every bound, so a plain test for below 0
  // would let it through. "0x0" has the right form but is refused with the same WxH message.
  for (const Case& c : {Case{{"--bogus"}, "--bogus"}, Case{{"--seed"}, "needs a value"},
                        Case{{"--seed", "-4"}, "--seed"}, Case{{"--network", "maybe"}, "on, off or auto"},
                        Case{{"--ads", "x"}, "finish, skip, fail, never or screen"}, Case{{"--frame-rate", "0"}, "positive"},
                        Case{{"--max-seconds", "-1"}, "--max-seconds"}, Case{{"--max-seconds", "nan"}, "nan"},
                        Case{{"--size", "100"}, "WxH"}, Case{{"--size", "0x0"}, "WxH"},
                        Case{{"--size", "540x960x3"}, "WxH"}}) {
    auto r = ParseOptions(c.args, nullptr);
    EXPECT_NE(r.error.find(c.mentions), std::string::npos) << c.args[0] << ": " << r.error;
  }
}

}  // namespace
}  // namespace qf
