// A monkey plays the game: a fixed-seed stream of clicks on every named control, taps and drags
// anywhere on the screen, keys, typed text and advert results, with a state dump every game second
// against the real leaderboard service. Whatever it does, a run never locks: while one is on, a
// group waits ahead of the avatar within reach (but for the level banner, which holds the next one
// back) and the avatar flies on, unless the revive screen or the game over is up or the run is
// paused; the game keeps time; the script runs to its end.
//
// QUADFIT_MONKEY_SEEDS and QUADFIT_MONKEY_MINUTES make a long hunt of it (scripts/monkey).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "content/Tuning.h"
#include "tests/game/GameRun.h"
#include "tests/server/ServerFixture.h"

using namespace game;  // the game's classes, under test

namespace {

using game_run::RunGameScript;
using game_run::RunResult;

constexpr int kWidth = 540, kHeight = 960;
constexpr int kFramesPerSecond = 60;  // the headless default

// Every name the game's scripts may click, and a few that are not there.
const std::vector<std::string>& ControlNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n = {"MainMenue",
                                  "PlayerSelectorMenue",
                                  "SettingsMenue",
                                  "LeftUp",
                                  "RightUp",
                                  "LeftDown",
                                  "RightDown",
                                  "WatchAd",
                                  "Resume",
                                  "RegisterClose",
                                  "Skip",
                                  "ReviveScoreText",
                                  "RegisterName",
                                  "RegisterConfirm",
                                  "SettingsName",
                                  "SettingsSave",
                                  "MusicButton",
                                  "VolumeButton",
                                  "ScoreText",
                                  "BestScoreText",
                                  "LeaderboardButton",
                                  "FirstPage",
                                  "PreviousPage",
                                  "NextPage",
                                  "LastPage",
                                  "LeaderboardClose",
                                  "LoadingMenue",
                                  "CurrentLevelText",
                                  "NextLevelText",
                                  "LevelsText",
                                  "ItemDescriptionText",
                                  "TapToPlay",
                                  "NoSuchThing"};
    for (int i = 0; i < 5; ++i) n.push_back("Page" + std::to_string(i));
    for (int i = 0; i < 3; ++i) {
      for (const char* part : {"", "Order", "Name", "Score"}) n.push_back("Row" + std::to_string(i) + part);
    }
    return n;
  }();
  return names;
}

class Monkey {
 public:
  explicit Monkey(uint32_t seed) : random_(seed) {}

  // One game second a block: a few actions between runs of frames, then a dump.
  std::string Script(int seconds) {
    std::ostringstream s;
    s << "# monkey\n";
    for (int second = 0; second < seconds; ++second) {
      int framesLeft = kFramesPerSecond;
      while (framesLeft > 0) {
        framesLeft -= Action(s, framesLeft - 1);
        int frames = 1 + Below(std::min(framesLeft, 20));
        s << "frames " << frames << "\n";
        framesLeft -= frames;
      }
      s << "dump\n";
    }
    return s.str();
  }

 private:
  int Below(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
  int X() { return Below(kWidth + 40) - 20; }  // a little past the edges too
  int Y() { return Below(kHeight + 40) - 20; }

  // Writes one action; returns the frames it takes itself, at most `frames`.
  int Action(std::ostringstream& s, int frames) {
    switch (Below(12)) {
      case 0:
      case 1: {
        // Half of the clicks go to what plays and closes, or a screen left open (the leaderboard,
        // say) would take the whole minute.
        static const char* play[] = {"MainMenue", "LeftUp",  "RightUp",         "LeftDown",      "RightDown", "LeaderboardClose",
                                     "Skip",      "WatchAd", "RegisterConfirm", "RegisterClose", "TapToPlay", "Resume"};
        if (Below(2)) s << "click " << play[Below(12)] << "\n";
        else
          s << "click " << ControlNames()[static_cast<size_t>(Below(static_cast<int>(ControlNames().size())))] << "\n";
        break;
      }
      case 2:
        s << "click " << ControlNames()[static_cast<size_t>(Below(static_cast<int>(ControlNames().size())))] << "\n";
        break;
      case 3:
      case 4: s << "tap " << X() << " " << Y() << "\n"; break;
      case 5: {  // a drag, a frame a step
        s << "down " << X() << " " << Y() << "\n";
        const int steps = std::min(frames, 1 + Below(4));
        for (int n = 0; n < steps; ++n) s << "frames 1\nmove " << X() << " " << Y() << "\n";
        s << "up " << X() << " " << Y() << "\n";
        return steps;
      }
      case 6:
      case 7: {
        static const char* keys[] = {"Left",  "Right",     "Up", "Down", "Escape", "Return",
                                     "Space", "Backspace", "a",  "z",    "7",      "P"};
        s << "key " << keys[Below(12)] << "\n";
        break;
      }
      case 8: {
        // Typed text of every kind a player has: spaces, accents, emoji, a direction override,
        // a control byte.
        static const char* pieces[] = {
            "a", "Z", " ", "9", "\xC3\xA9", "\xD0\x96", "\xF0\x9F\x98\x80", "\xE2\x80\xAE", "\x01", "\t", "-", "_"};
        s << "type";
        s << " ";
        for (int n = Below(24); n > 0; --n) s << pieces[Below(12)];
        s << "\n";
        break;
      }
      case 9: s << (Below(2) ? "ads ready\n" : "ads notready\n"); break;
      case 10: {
        static const char* results[] = {"finished", "skipped", "failed"};
        s << "ads next " << results[Below(3)] << "\n";
        break;
      }
      default: break;  // nothing this time: the game gets frames alone too
    }
    return 0;
  }

  std::mt19937 random_;
};

// The trace read in order, checking the invariants at each dump. Failures name the seed and the
// game time.
void CheckRun(const RunResult& run, uint32_t seed, int seconds) {
  const double reach = 3.0 * Tuning::Get().course.distanceBetweenGroups;
  // The level banner holds the next group back until it ends (the next "group").
  bool inRun = false, reviveOn = false, paused = false, banner = false;
  bool pausedSince = false;  // a pause held game time back since the last dump
  double lastT = -1;
  long long lastFrame = -1;
  double lastZ = 0;
  bool lastFlying = false;  // the previous dump was in a run that should be moving
  int dumps = 0, flyingDumps = 0;
  for (const auto& r : run.rows) {
    const std::string ev = r["ev"];
    // A new run, or a revive, may place the avatar back.
    if (ev == "run_start" || ev == "revive") {
      inRun = true;
      reviveOn = lastFlying = false;
    } else if (ev == "run_end" || ev == "scene") {
      inRun = reviveOn = paused = banner = lastFlying = false;
    } else if (ev == "level_up") {
      banner = true;
    } else if (ev == "group") {
      banner = false;
    } else if (ev == "revive_offer") {
      reviveOn = true;
    } else if (ev == "pause") {
      paused = pausedSince = true;
    } else if (ev == "resume") {
      paused = false;
    }
    ASSERT_NE(ev, "script_timeout") << "seed " << seed;
    if (ev != "state") continue;

    ++dumps;
    const double t = r["t"];
    const long long frame = r["frame"];
    // A second of game time, a second's frames, between dumps: the game neither stalled nor skipped.
    if (lastFrame >= 0) {
      EXPECT_EQ(frame - lastFrame, kFramesPerSecond) << "seed " << seed << " t " << t;
      // A paused run holds game time still while its frames go on.
      if (pausedSince) EXPECT_LE(t - lastT, 1.0 + 0.01) << "seed " << seed << " t " << t;
      else EXPECT_NEAR(t - lastT, 1.0, 0.01) << "seed " << seed << " t " << t;
    }
    pausedSince = paused;
    lastT = t;
    lastFrame = frame;

    const bool flying = inRun && !reviveOn && !paused && !r["game_over"].get<bool>();
    const double z = r["avatar"]["pos"][2];
    if (flying) {
      ++flyingDumps;
      bool ahead = banner;
      for (const auto& g : r["groups"]) {
        const double dz = g["z"].get<double>() - z;
        ahead = ahead || (dz > 0 && dz <= reach);
      }
      // The first sign of a locked run is enough: it would repeat every second after.
      if (!ahead) {
        ADD_FAILURE() << "seed " << seed << " t " << t << ": no group within " << reach << " ahead of the avatar at z "
                      << z << "; state " << r.dump();
        return;
      }
      if (lastFlying && z <= lastZ) {
        ADD_FAILURE() << "seed " << seed << " t " << t << ": the avatar stands still at z " << z;
        return;
      }
    }
    lastFlying = flying;
    lastZ = z;
  }
  EXPECT_EQ(dumps, seconds) << "seed " << seed << ": the script did not run to its end";
  // The monkey must have played, or the invariants above proved nothing.
  EXPECT_GT(run.Count("run_start"), 0) << "seed " << seed;
  EXPECT_GT(flyingDumps, 0) << "seed " << seed;
}

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

class MonkeyRun : public qf::leaderboard::test::ServiceTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(MonkeyRun, NeverLocksARun) {
  const int seconds = EnvInt("QUADFIT_MONKEY_MINUTES", 0) > 0 ? 60 * EnvInt("QUADFIT_MONKEY_MINUTES", 0) : 75;
  const int seeds = EnvInt("QUADFIT_MONKEY_SEEDS", 1);
  for (int n = 0; n < seeds; ++n) {
    const uint32_t seed = GetParam() + 1000u * static_cast<uint32_t>(n);
    const std::string script = Monkey(seed).Script(seconds);
    RunResult run = RunGameScript(
        script, {"--seed", std::to_string(seed), "--network", "on", "--leaderboard-url",
                 "http://127.0.0.1:" + std::to_string(port), "--max-seconds", std::to_string(seconds + 60)});
    EXPECT_EQ(run.status, 0) << "seed " << seed;
    CheckRun(run, seed, seconds);
    if (HasFailure()) {
      // The script is the reproduction: `quadfit --headless --scene Game --script FILE`.
      std::ofstream("/tmp/quadfit-monkey-" + std::to_string(seed) + ".script") << script;
      ADD_FAILURE() << "seed " << seed << ": script kept as /tmp/quadfit-monkey-" << seed << ".script";
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, MonkeyRun, ::testing::Values(1u, 2u, 3u));

}  // namespace
