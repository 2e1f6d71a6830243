#include "platform/render/ParticleSystem.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core/Engine.h"
#include "platform/core/Random.h"

namespace qf {
namespace {
std::vector<ParticleSystem*>& Registry() {
  static std::vector<ParticleSystem*> all;
  return all;
}
// Prewarming in coarse steps keeps the start-up cheap; the field looks the same.
constexpr float kPrewarmStep = 0.1f;
constexpr size_t kMaxPendingRuns = 256;
// Past these the loops below would count by float steps that no longer move.
constexpr int kMaxPrewarmSteps = 100000;
constexpr float kMaxLoopedEmits = 4096;
}  // namespace

ParticleSystem::ParticleSystem() {
  registryIndex_ = Registry().size();
  Registry().push_back(this);
}

ParticleSystem::~ParticleSystem() {
  auto& all = Registry();
  all[registryIndex_] = all.back();
  all[registryIndex_]->registryIndex_ = registryIndex_;
  all.pop_back();
}

const std::vector<ParticleSystem*>& ParticleSystem::All() { return Registry(); }

void ParticleSystem::OnCreate() {
  // One draw from the game's source; our own generator after that, so the star field does not
  // shift the sequence the game draws from frame to frame.
  rng_ = Random::Next() | 1;
}

void ParticleSystem::OnStart() {
  if (!prewarm) return;
  particles_.reserve(static_cast<size_t>(std::max(0, maxParticles)));
  // Ended by count as well: far enough up, adding a step to the float no longer moves it on, and
  // a field older than its particles' lives looks no different.
  int steps = 0;
  for (float t = 0; t < startLifetime && steps < kMaxPrewarmSteps; t += kPrewarmStep, ++steps) Simulate(kPrewarmStep);
}

void ParticleSystem::OnUpdate() {
  float dt = GetEngine().DeltaTime();
  if (dt <= 0) return;  // a step of nothing changes nothing
  if (!pending_.empty() && std::memcmp(&pending_.back().dt, &dt, sizeof dt) == 0 &&
      std::memcmp(&pending_.back().speed, &startSpeed, sizeof startSpeed) == 0) {
    ++pending_.back().frames;
    return;
  }
  // Runs come with changes of speed (a level's): a field never looked at still keeps few.
  if (pending_.size() >= kMaxPendingRuns) CatchUp();
  pending_.push_back({dt, startSpeed, 1});
}

void ParticleSystem::CatchUp() const {
  if (pending_.empty()) return;
  // The field's state is what the steps make of it; looking at it changes nothing.
  auto* self = const_cast<ParticleSystem*>(this);
  for (const Pending& p : self->pending_) {
    for (int i = 0; i < p.frames; ++i) self->Step(p.dt, p.speed);
  }
  self->pending_.clear();
}

float ParticleSystem::NextFloat() {
  // xorshift64*: cheap and plenty for scattering stars.
  rng_ ^= rng_ >> 12;
  rng_ ^= rng_ << 25;
  rng_ ^= rng_ >> 27;
  return static_cast<float>((rng_ * 2685821657736338717ull) >> 40) / static_cast<float>(1u << 24);
}

void ParticleSystem::Emit(float speed) {
  Particle p{};
  if (shape == Shape::Box) {
    p.position = {(NextFloat() - 0.5f) * boxSize.x, (NextFloat() - 0.5f) * boxSize.y,
                  (NextFloat() - 0.5f) * boxSize.z};
  } else {
    // Uniform over the disc's area.
    float r = discRadius * std::sqrt(NextFloat());
    float a = NextFloat() * 2 * 3.14159265f;
    p.position = {r * std::cos(a), r * std::sin(a), 0};
  }
  p.speed = speed;
  p.age = 0;
  p.lifetime = startLifetime;
  p.size = startSize;
  particles_.push_back(p);
}

void ParticleSystem::Simulate(float dt) {
  CatchUp();
  Step(dt, startSpeed);
}

void ParticleSystem::Step(float dt, float speed) {
  if (dt <= 0) return;
  for (size_t i = 0; i < particles_.size();) {
    Particle& p = particles_[i];
    p.age += dt;
    if (p.age >= p.lifetime) {
      particles_[i] = particles_.back();
      particles_.pop_back();
      continue;
    }
    p.position.z -= p.speed * dt;
    ++i;
  }
  emitDebt_ += emissionRate * dt;
  if (emitDebt_ >= kMaxLoopedEmits) {
    // Far enough up, taking 1 off the float leaves it as it was: take the whole particles at once,
    // and emit as many as there is room for.
    const double whole = std::floor(static_cast<double>(emitDebt_));
    emitDebt_ = static_cast<float>(static_cast<double>(emitDebt_) - whole);
    const double room = std::max(0.0, static_cast<double>(maxParticles) - static_cast<double>(particles_.size()));
    for (double n = std::min(whole, room); n >= 1; n -= 1) Emit(speed);
    return;
  }
  while (emitDebt_ >= 1) {
    emitDebt_ -= 1;
    if (static_cast<int>(particles_.size()) >= maxParticles) continue;
    Emit(speed);
  }
}

void ParticleSystem::Clear() {
  CatchUp();  // the generator moves on with the steps before the clear
  particles_.clear();
  emitDebt_ = 0;
}

}  // namespace qf
