#pragma once
// What the run is, in one value: the controller owns it and hands it to the parts that keep it up
// to date or read it. Widgets show it; they never hold it.

#include <memory>
#include <string>

namespace game {

struct RunState {
  int score = 0;              // true walls passed in this run
  int levelIndex = 0;         // the stored level index, as the run has it
  int levelWalls = 0;         // true walls passed towards the current level
  float levelProgress = 0;    // levelWalls over the level's walls count: the level bar's fill
  bool spawningHeld = false;  // a level banner shows: no group spawns until it ends
  bool started = false;       // a run began in this scene (a scene holds one run)
  bool running = false;       // the avatar flies: from the run's start or a revive to a wrong wall
  bool revived = false;       // the run's one revive has been offered
  bool over = false;          // ended: scores stored, the reload to come
  float countdown = 1;        // the revive countdown's share left, from 1 down to 0
  std::string daily;          // the day ("YYYY-MM-DD") of the daily course the run is on; empty: none
};

// Shared by the controller and the parts it hands it to, so none outlives it by accident.
using RunStateRef = std::shared_ptr<RunState>;

}  // namespace game
