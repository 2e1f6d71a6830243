#include "content/RunWiring.h"

#include "course/GroupsSpawner.h"
#include "gameplay/CameraFraming.h"
#include "gameplay/GameManager.h"
#include "gameplay/ImpactEffects.h"
#include "gameplay/LosingManager.h"
#include "gameplay/ReviveCounter.h"
#include "menus/AudioManager.h"
#include "menus/MenuScreens.h"
#include "platform/core/Engine.h"
#include "profile/PlayingData.h"
#include "progression/LevelsManager.h"
#include "progression/ScoringManager.h"
#include "run/RunEvents.h"

namespace game {

namespace {
// Subscribes `owner` (when there is one) to events of kind E. The handler reaches only its owner,
// which the subscription never outlives.
template <class E, class C, class F>
void On(C* owner, F handler) {
  if (owner) qf::Subscribe<E>(*owner, [owner, handler](const E& e) { handler(*owner, e); });
}
}  // namespace

void WireRun(const RunParts& p, const RunStateRef& run) {
  if (p.gm) p.gm->run = run;
  if (p.scoring) p.scoring->run = run;
  if (p.levels) p.levels->run = run;
  if (p.spawner) p.spawner->run = run;
  if (p.audio) p.audio->run = run;
  if (p.losing) p.losing->run = run;
  if (p.countdown) p.countdown->run = run;
  if (p.framing) p.framing->run = run;
  if (p.effects) p.effects->run = run;

  // A pass: the point first, then the level's progress (which may complete the level and hold
  // spawning), then the course (the next group, unless held), then the trace line (which shows
  // the score after the point) and last the coin (whose pitch is the level's progress).
  On<WallPassed>(p.scoring, [](ScoringManager& s, const WallPassed&) { s.OnPassWall(); });
  On<WallPassed>(p.levels, [](LevelsManager& l, const WallPassed&) { l.OnPassWall(); });
  On<WallPassed>(p.spawner, [](GroupsSpawner& s, const WallPassed&) { s.OnPassWall(); });
  On<WallPassed>(p.gm, [](GameManager& g, const WallPassed& e) { g.TracePass(e.num); });
  On<WallPassed>(p.audio, [](AudioManager& a, const WallPassed&) { a.PlayCoinSound(); });

  // A completed level (heard in the middle of its pass): the fanfare and the new level's tune.
  On<LevelCompleted>(p.audio, [](AudioManager& a, const LevelCompleted&) {
    a.PlayLevelFinishSound();
    a.PlayNewLevelMusic();
  });
  On<LevelBannerEnded>(p.spawner, [](GroupsSpawner& s, const LevelBannerEnded&) { s.OnBannerEnded(); });

  // A wrong wall: the game-over sound cuts the music, then the loss is decided.
  On<WrongWallHit>(p.audio, [](AudioManager& a, const WrongWallHit&) { a.OnPassWrongWall(); });
  On<WrongWallHit>(p.losing, [](LosingManager& l, const WrongWallHit&) { l.OnPassWrongWall(); });
  On<Revived>(p.audio, [](AudioManager& a, const Revived&) { a.PlayNewLevelMusic(); });

  // A tab's screen: the avatar and the wheel make way (or come back), then the screens switch.
  On<ScreenChosen>(p.gm, [](GameManager& g, const ScreenChosen& e) { g.OnScreenChosen(e.screen, e.wheelShown); });
  On<ScreenChosen>(p.screens, [](MenuScreens& m, const ScreenChosen& e) { m.ShowScreen(e.screen); });

  // The run's end: its recording is kept when it set a best, and a final loss uploads the best.
  On<RunEnded>(p.profile, [](PlayingData& d, const RunEnded& e) { d.OnRunEnded(e); });

  // The picture hears last: it only notes when things happened.
  On<WallPassed>(p.effects, [](ImpactEffects& f, const WallPassed& e) { f.OnPass(e); });
  On<LevelCompleted>(p.effects, [](ImpactEffects& f, const LevelCompleted& e) { f.OnLevelCompleted(e); });
  On<WrongWallHit>(p.effects, [](ImpactEffects& f, const WrongWallHit& e) { f.OnWrongWall(e); });
  On<RunEnded>(p.effects, [](ImpactEffects& f, const RunEnded& e) { f.OnRunEnded(e); });
}

}  // namespace game
