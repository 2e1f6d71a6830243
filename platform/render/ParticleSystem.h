#pragma once
// A particle emitter for the star field. Particles live in the emitter's local space and travel
// along its -z at the start speed they were emitted with, so an emitter carried by the camera
// streams its particles past the camera. Emission positions come from a generator seeded once
// from qf::Random, so a seed gives the same field every run. Each frame's step is noted, with the
// start speed of that frame, and the field catches up, step by step as if simulated each frame,
// when anything looks at it: a headless run, which never draws it, pays for none of it. The
// settings below are for the scene builder; during play the speed changes through SetStartSpeed.

#include <cstdint>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Math.h"

namespace qf {

class ParticleSystem : public Component {
 public:
  enum class Shape { Box, Disc };

  struct Particle {
    Vec3 position;  // local to the emitter
    float speed;
    float age;
    float lifetime;
    float size;
  };

  ParticleSystem();
  ~ParticleSystem() override;

  // Speed along -z given to each new particle, in local units per second.
  float startSpeed = 5;
  float emissionRate = 60;  // particles per second
  float startLifetime = 4;  // seconds
  float startSize = 0.1f;   // world units
  Color startColor{1, 1, 1, 1};
  int maxParticles = 1000;
  Shape shape = Shape::Box;
  Vec3 boxSize{20, 20, 0};  // the box emitter, centred on the object
  float discRadius = 10;    // the disc emitter, in the local xy plane
  // Fills the field at start as if it had run for one lifetime.
  bool prewarm = true;

  float GetStartSpeed() const { return startSpeed; }
  void SetStartSpeed(float speed) { startSpeed = speed; }

  const std::vector<Particle>& Particles() const {
    CatchUp();
    return particles_;
  }
  int ParticleCount() const { return static_cast<int>(Particles().size()); }
  // Advances the particles by dt seconds: ages and moves them, drops the expired, emits new ones.
  void Simulate(float dt);
  void Clear();

  static const std::vector<ParticleSystem*>& All();

 protected:
  void OnCreate() override;
  void OnStart() override;
  void OnUpdate() override;

 private:
  float NextFloat();  // [0, 1)
  void Emit(float speed);
  void Step(float dt, float speed);
  // Runs the frames' steps noted since the last look, in order.
  void CatchUp() const;

  // The frames not simulated yet: runs of equal steps at one speed, in order (a run lasts while
  // the frame time and the speed hold, so noting a frame allocates nothing).
  struct Pending {
    float dt;
    float speed;
    int frames;
  };
  std::vector<Pending> pending_;
  std::vector<Particle> particles_;
  float emitDebt_ = 0;
  uint64_t rng_ = 0x9E3779B97F4A7C15ull;
  size_t registryIndex_ = 0;
};

}  // namespace qf
