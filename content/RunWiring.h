#pragma once
// The one place that says who hears which run event, and in what order.

#include "run/RunState.h"

namespace game {

class AudioManager;
class CameraFraming;
class GameManager;
class GroupsSpawner;
class ImpactEffects;
class LevelsManager;
class LosingManager;
class MenuScreens;
class PlayingData;
class ReviveCounter;
class ScoringManager;

// The parts of a game scene that take part in its runs. The scene has them all; a test may leave
// some out, and they are then neither handed the state nor subscribed.
struct RunParts {
  GameManager* gm = nullptr;
  ScoringManager* scoring = nullptr;
  LevelsManager* levels = nullptr;
  GroupsSpawner* spawner = nullptr;
  AudioManager* audio = nullptr;
  LosingManager* losing = nullptr;
  PlayingData* profile = nullptr;
  MenuScreens* screens = nullptr;
  // Readers of the state alone.
  ReviveCounter* countdown = nullptr;
  CameraFraming* framing = nullptr;
  ImpactEffects* effects = nullptr;  // a drawn run's only
};

// Hands `run` (the controller's state) to the parts and subscribes them to the run's events.
void WireRun(const RunParts& parts, const RunStateRef& run);

}  // namespace game
