#pragma once
// The process-wide random source. Seeded once (from --seed, or the clock); the same seed gives
// the same sequence on every machine, since the generator and the range mapping are our own.

#include <cstdint>

namespace qf {

// One stream of the generator (xoshiro256** seeded through splitmix64), for a part that must
// draw the same sequence whatever else draws meanwhile.
class RandomStream {
 public:
  RandomStream() = default;  // the generator's state before any seed
  explicit RandomStream(uint64_t seed) { Seed(seed); }
  void Seed(uint64_t seed);
  // A uniform integer in [low, high); low when high <= low.
  int Range(int low, int high);
  // A uniform float in [0, 1).
  float Value();
  uint64_t Next();

 private:
  uint64_t state_[4] = {0x9E3779B97F4A7C15ull, 0xBF58476D1CE4E5B9ull, 0x94D049BB133111EBull, 1};
};

class Random {
 public:
  static void Seed(uint64_t seed);
  // A uniform integer in [low, high); low when high <= low.
  static int Range(int low, int high);
  // A uniform float in [0, 1).
  static float Value();
  static uint64_t Next();
};

}  // namespace qf
