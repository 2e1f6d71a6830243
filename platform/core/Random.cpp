/*
 * Each draw is one step of a four-word state, which a RandomStream keeps for itself and the static
 * Random calls share through one process-wide stream. Seeding overwrites all four words, so
 * earlier draws no longer matter. Range and Value both draw through Next, so the order of calls
 * decides what each one gets.
 */
#include "platform/core/Random.h"

namespace qf {
namespace {
uint64_t SplitMix(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

RandomStream& Shared() {
  static RandomStream stream;
  return stream;
}
}  // namespace

void RandomStream::Seed(uint64_t seed) {
  for (auto& s : state_) s = SplitMix(seed);
}

uint64_t RandomStream::Next() {
  uint64_t result = Rotl(state_[1] * 5, 7) * 9;
  uint64_t t = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = Rotl(state_[3], 45);
  return result;
}

int RandomStream::Range(int low, int high) {
  if (high <= low) return low;
  // Widened first, since high - low can overflow an int.
  uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(high) - low);
  // Rejection keeps every value equally likely.
  uint64_t limit = UINT64_MAX - UINT64_MAX % span;
  uint64_t r;
  do r = Next(); while (r >= limit);
  return static_cast<int>(low + static_cast<int64_t>(r % span));
}

// 24 bits fit a float exactly, so the largest result is 1 - 2^-24 and never rounds up to 1.
float RandomStream::Value() { return static_cast<float>(Next() >> 40) / static_cast<float>(1ull << 24); }

void Random::Seed(uint64_t seed) { Shared().Seed(seed); }
uint64_t Random::Next() { return Shared().Next(); }
int Random::Range(int low, int high) { return Shared().Range(low, high); }
float Random::Value() { return Shared().Value(); }

}  // namespace qf
