#pragma once
// A sound as the mixer takes it: mono 16-bit PCM at its own sample rate. Clips are made once at
// start-up (the clip synthesiser) and shared by the sources that play them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qf {

struct AudioClip {
  std::string name;  // what the trace calls it
  int sampleRate = 44100;
  std::vector<int16_t> samples;

  double Length() const { return sampleRate > 0 ? static_cast<double>(samples.size()) / sampleRate : 0.0; }
};

// Clips are immutable once made; sources and the game's components hold them by this.
using ClipRef = std::shared_ptr<const AudioClip>;

}  // namespace qf
