#pragma once
// The picture's answer to what happens in a run: on a pass the opening glows, the camera kicks
// and a "+1" rises from the score; a completed level sweeps its colour up the screen; stars trail
// as they speed up; a wrong wall shakes the picture, flashes and lets the debris catch the light;
// and the menu after a run that set a new best says so. Everything is added to drawn frames only
// (qf::FrameLook): the events are noted with their times, and the game's state is only read, so a
// run's trace is the same with or without it. The scene builds it only for a run that draws.

#include <array>
#include <cstdint>
#include <string>

#include "platform/core/Handle.h"
#include "platform/core/Math.h"
#include "platform/render/FrameLook.h"
#include "progression/Level.h"
#include "run/RunEvents.h"
#include "run/RunState.h"

namespace qf {
class ParticleSystem;
class Text;
}  // namespace qf

namespace game {

class GroupsSpawner;

class ImpactEffects : public qf::FrameLookSource {
 public:
  // Seconds are of game time; distances world units; UI sizes canvas units. The scene builder
  // fills it from the content data; left as it is, every effect is nil.
  struct Tuning {
    float glowSeconds = 0, glowGrowth = 0;
    qf::Color glowColor{};
    float kickDistance = 0, kickSeconds = 0;
    std::string plusText;
    float plusSeconds = 0, plusRise = 0, plusFontScale = 0;
    qf::Color plusColor{};
    float sweepSeconds = 0, sweepBand = 0, sweepAlpha = 0;
    float trailFromSpeed = 0, trailPerSpeed = 0, maxTrail = 0;
    float shakeSeconds = 0, shakeDistance = 0, shakeRoll = 0, shakeFrequency = 0;
    float flashSeconds = 0;
    qf::Color flashColor{};
    float glintSeconds = 0, glint = 0;
    std::string newBestText;
    float newBestFontSize = 0;
    qf::Color newBestTextColor{}, newBestBadgeColor{};
    qf::Vec2 newBestBadgeSize{};
    float newBestGap = 0, pulseSeconds = 0, pulseScale = 0;
    // With reduce motion.
    float fadeSeconds = 0, fadeAlpha = 0, trailShare = 0;
  };

  // Each effect, to leave some out (a benchmark's comparisons); all play by default.
  enum Effect : uint32_t {
    kGlow = 1 << 0,
    kKick = 1 << 1,
    kPlusOne = 1 << 2,
    kSweep = 1 << 3,
    kTrails = 1 << 4,
    kShake = 1 << 5,
    kFlash = 1 << 6,
    kGlint = 1 << 7,
    kNewBest = 1 << 8,
    kAll = (1 << 9) - 1,
  };

  Tuning tuning;
  uint32_t playing = kAll;
  LevelTable levels;  // the colour a completed level sweeps in
  // Read, never written.
  RunStateRef run = std::make_shared<RunState>();
  qf::Ref<GroupsSpawner> spawner;     // where the passed wall stands
  qf::Ref<qf::Text> runScore;         // the "+1" rises from it
  qf::Ref<qf::Text> bestScore;        // the badge sits under it
  qf::Ref<qf::ParticleSystem> stars;  // their speed gives their trails

  // The settings store's key of the player's reduce motion setting (1: on): no shake, no kick,
  // no flash, gentler transitions.
  static constexpr const char* kReduceMotionKey = "ReduceMotion";
  static bool ReduceMotion();

  void OnPass(const WallPassed& e);
  void OnLevelCompleted(const LevelCompleted& e);
  void OnWrongWall(const WrongWallHit& e);
  void OnRunEnded(const RunEnded& e);

  void AddTo(qf::FrameLook& look) override;

  // Set by a run that ended on a new best, for the menu of the scene after it (the reload comes
  // between the two); that scene's effects take it.
  static inline bool newBestPending = false;

 protected:
  void OnStart() override;

 private:
  static constexpr double kNever = -1e9;

  void AddGlow(qf::FrameLook& look, float t) const;
  void AddPlusOnes(qf::FrameLook& look, double now, bool reduced) const;
  void AddSweep(qf::FrameLook& look, float t, bool reduced) const;
  void AddNewBest(qf::FrameLook& look, double now, bool reduced) const;
  void AddVeil(qf::FrameLook& look, qf::Color color, float y0, float y1) const;

  double passAt_ = kNever, levelAt_ = kNever, wrongAt_ = kNever, newBestSince_ = kNever;
  std::array<double, 3> plusAt_{kNever, kNever, kNever};  // the latest passes' "+1"s, oldest overwritten
  size_t nextPlus_ = 0;
  qf::Color sweepColor_{};
  // The passed opening's cells, as placed when it was passed.
  std::array<qf::Affine, 25> glowCells_{};
  int glowCount_ = 0;
};

}  // namespace game
