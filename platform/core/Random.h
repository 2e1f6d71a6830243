#pragma once
// The process-wide random source. Seeded once (from --seed, or the clock); the same seed gives
// the same sequence on every machine, since the generator and the range mapping are our own.

#include <cstdint>

namespace qf {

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
