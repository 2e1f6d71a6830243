#pragma once
// A sound as the mixer takes it: mono 16-bit PCM at its own sample rate. Clips are made once at
// start-up (the clip synthesiser) and shared by the sources that play them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qf {

// Samples that arrive after their clip was handed out, made on a worker thread. Delivered once,
// from any thread; read once Ready() says so, from any thread.
class LateSamples {
 public:
  // The first delivery counts; a later one is dropped.
  void Deliver(std::vector<int16_t> samples) {
    if (delivering_.exchange(true)) return;
    samples_ = std::move(samples);
    ready_.store(true, std::memory_order_release);
  }
  bool Ready() const { return ready_.load(std::memory_order_acquire); }
  // Only once Ready(); they never change after that.
  const std::vector<int16_t>& Samples() const { return samples_; }

 private:
  std::vector<int16_t> samples_;
  std::atomic<bool> delivering_{false};
  std::atomic<bool> ready_{false};
};

struct AudioClip {
  std::string name;  // what the trace calls it
  int sampleRate = 44100;
  std::vector<int16_t> samples;
  // A clip handed out before its samples were made: `samples` stays empty, `frames` is the length
  // they will have and `late` brings them. Until then it plays as silence of that length.
  size_t frames = 0;
  std::shared_ptr<LateSamples> late;
  // A clip no one will hear: only its length, `frames`, and never any samples. A source times it
  // by itself, as the mixer would time its sound, and the mixer never sees it.
  bool silent = false;

  size_t Frames() const { return late || silent ? frames : samples.size(); }
  double Length() const { return sampleRate > 0 ? static_cast<double>(Frames()) / sampleRate : 0.0; }
  // What plays: the samples, or the late ones once they are there; nullptr while they are not
  // and for a silent clip.
  const std::vector<int16_t>* Playable() const {
    if (silent) return nullptr;
    if (!late) return &samples;
    return late->Ready() ? &late->Samples() : nullptr;
  }
};

// Clips are immutable once made; sources and the game's components hold them by this.
using ClipRef = std::shared_ptr<const AudioClip>;

}  // namespace qf
