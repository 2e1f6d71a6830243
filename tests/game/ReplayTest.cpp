// A recorded session of the real game replays to the same trace, and any input skips the intro.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/game/GameRun.h"

namespace {

namespace fs = std::filesystem;
using game_run::RunGameScript;
using game_run::RunResult;

std::string Read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Everything but the log: what a replay must give again.
std::vector<std::string> GameEvents(const RunResult& run) {
  std::vector<std::string> out;
  for (auto& r : run.rows) {
    if (r["ev"] != "log") out.push_back(r.dump());
  }
  return out;
}

// The session starts from stored progress (a level, a shape, a name with more than ASCII, music
// on, a record's secret key), is played with keys, taps, a drag, typing, a pad, the window's focus
// coming and going, the bot for a while and a skipped advert, and is looked at with dumps. Its
// recording, run as a script, gives the same events, frame for frame, and never holds the key.
TEST(Replay, ARecordedSessionReplaysToTheSameTrace) {
  char tmpl[] = "/tmp/quadfit-replay-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const fs::path recording = dir / "session.txt";
  const std::string session =
      "setting CurrentLevel 3\nsetting SelectedShape 1\nsetting PlayerName \"Zo\\u00eb \\\"Z\\\"\"\n"
      "setting musicAllowed 1\nsetting ID \"9f2c7d1e4b5a60838d9e0f1a2b3c4d5e\"\n"
      "wait 0.3\nfocus lost\nframes 2\nfocus gained\npad down B\nframes 1\npad up B\nstick 0.6 0.2\nframes 1\n"
      "stick 0 0\nwait 0.2\nkey Return\nautoplay on\nwait 3\ntap 400 300\ndown 100 700\nmove 120 690\nmove 140 680\n"
      "up 140 680\nkey Q\ntype abc\nwait 0.5\ndump\nwait 2\nautoplay off\nads next skipped\n"
      "until revive_offer 30\nwait 0.2\nclick WatchAd\nwait 2\ndump\n";
  // Recorded at 50 frames a second: the replay runs at the recorded step without being told.
  RunResult original = RunGameScript(session, {"--record", recording.string(), "--frame-rate", "50"});
  ASSERT_EQ(original.status, 0);
  ASSERT_GE(original.Count("pass"), 3);
  ASSERT_EQ(original.Count("ad_result"), 1);
  ASSERT_EQ(original.Count("state"), 2);
  const std::string text = Read(recording);
  // The header carries the store as the session found it.
  EXPECT_NE(text.find("setting PlayerName \"Zoë \\\"Z\\\"\"\n"), std::string::npos) << text.substr(0, 400);
  EXPECT_NE(text.find("setting CurrentLevel 3\n"), std::string::npos);
  EXPECT_EQ(text.find("9f2c7d1e4b5a60838d9e0f1a2b3c4d5e"), std::string::npos);  // a stand-in only
  EXPECT_NE(text.find("setting ID \"(secret)\"\n"), std::string::npos);
  for (const char* line : {"focus lost\n", "focus gained\n", "pad down B\n", "pad up B\n", "stick 0.6"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }

  RunResult replay = RunGameScript(text, {});
  ASSERT_EQ(replay.status, 0);
  EXPECT_EQ(GameEvents(replay), GameEvents(original));
  fs::remove_all(dir);
}

// From the logo: a key or a click opens the loading scene in the frame after it; with no input the
// logo plays out as before.
TEST(Replay, AnyInputSkipsTheIntro) {
  auto loadingFrame = [](const std::string& script) {
    RunResult run = RunGameScript(script, {"--scene", "Logo"});
    for (auto& r : run.rows) {
      if (r["ev"] == "scene" && r["name"] == "Loading") return r["frame"].get<long long>();
    }
    return -1LL;
  };
  const long long played = loadingFrame("wait 8\n");
  ASSERT_GT(played, 60);
  for (const char* input : {"key Escape", "key A", "tap 10 10", "click Logo"}) {
    const long long skipped = loadingFrame(std::string("frames 30\n") + input + "\nwait 1\n");
    EXPECT_EQ(skipped, 31) << input;  // pressed in frame 31, the scene loads at its end
  }
}

}  // namespace
