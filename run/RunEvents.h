#pragma once
// What happens in a run, as the events its parts emit (qf::Emit) and subscribe to (qf::Subscribe).
// content/RunWiring.cpp subscribes the scene's parts in one place, in the order they hear them.

#include <string>

#include "run/Names.h"

namespace game {

// The avatar went through the true wall of group `num`, which stands in quadrant `slot`.
struct WallPassed {
  int num = 0;
  int slot = 0;
};

// The avatar hit a wrong wall; it has already shattered and stopped.
struct WrongWallHit {
  int num = 0;
  int slot = 0;
};

// The last wall of a level was passed: `levelIndex` is the new stored level index. The course
// holds its next group back until the level banner ends.
struct LevelCompleted {
  int levelIndex = 0;
};

// The level banner has gone: the course goes on ahead of the avatar.
struct LevelBannerEnded {};

// A run began: the avatar flies.
struct RunStarted {
  int levelIndex = 0;
};

// The run is over and its scores are stored. `previousBest` is the best before it; `lostForGood`
// when it ended on a wrong wall after the revive (the one end whose best score is uploaded).
struct RunEnded {
  int score = 0;
  int best = 0;
  std::string shape;
  int previousBest = 0;
  bool lostForGood = false;
  std::string daily;  // the daily course's day; empty: an ordinary run
};

// The first wrong wall of the run opened the revive screen over its score.
struct ReviveOffered {
  int score = 0;
};

// The revive screen's countdown ran out.
struct ReviveCountdownEnded {};

// A watched advert brought the avatar back; the run goes on.
struct Revived {};

// A tab chose a menu screen; `wheelShown` when the shape wheel was up at that moment (a choice
// on it, made by the same click, brings the avatar back itself).
struct ScreenChosen {
  MenuScreen screen = MenuScreen::Main;
  bool wheelShown = false;
};

}  // namespace game
