#pragma once
// A fresh engine on OpenAL's loopback device, listening to everything it mixes, with a memory
// settings store and the "sound" events and error lines of the test collected.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "platform/audio/AudioClip.h"
#include "platform/audio/AudioSource.h"
#include "platform/audio/AudioSystem.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/SceneObject.h"
#include "platform/core/Trace.h"
#include "platform/store/SettingsStore.h"

namespace audio_test {

// A sine tone of constant amplitude, with 2 ms ramps so it starts and ends without a click.
inline qf::ClipRef Tone(std::string name, double seconds, double hz = 440, double amplitude = 0.5, int rate = 22050) {
  auto clip = std::make_shared<qf::AudioClip>();
  clip->name = std::move(name);
  clip->sampleRate = rate;
  size_t n = static_cast<size_t>(seconds * rate);
  size_t ramp = static_cast<size_t>(0.002 * rate);
  clip->samples.resize(n);
  for (size_t i = 0; i < n; ++i) {
    double env = std::min({1.0, static_cast<double>(i) / ramp, static_cast<double>(n - 1 - i) / ramp});
    clip->samples[i] = static_cast<int16_t>(std::lround(32767 * amplitude * env * std::sin(2 * std::numbers::pi * hz * i / rate)));
  }
  return clip;
}

inline float Peak(const std::vector<float>& s, size_t from = 0, size_t to = SIZE_MAX) {
  float p = 0;
  for (size_t i = from; i < std::min(to, s.size()); ++i) p = std::max(p, std::abs(s[i]));
  return p;
}

inline void WriteWav(const std::string& path, const std::vector<int16_t>& samples, int rate) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
  out.write("RIFF", 4); u32(36 + bytes); out.write("WAVEfmt ", 8);
  u32(16); u16(1); u16(1); u32(static_cast<uint32_t>(rate)); u32(static_cast<uint32_t>(rate) * 2); u16(2); u16(16);
  out.write("data", 4); u32(bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

inline std::vector<int16_t> ToPcm(const std::vector<float>& s) {
  std::vector<int16_t> out(s.size());
  for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<int16_t>(std::lround(std::clamp(s[i], -1.0f, 1.0f) * 32767));
  return out;
}

class AudioTest : public ::testing::Test {
 protected:
  AudioTest() {
    qf::ProcessState::Reset();
    qf::Log::SetEcho(false);
    qf::SettingsStore::SetCurrent(&store);
    audio.SetCapture(&heard);
    engine.AddSystem(&audio);
    listener_ = qf::Trace::AddListener([this](std::string_view ev, const qf::Trace::Fields& f) {
      if (ev == "sound") sounds.push_back(f);
      if (ev == "log" && f.value("level", "") == "error") errors.push_back(f.value("text", ""));
    });
  }
  ~AudioTest() override {
    qf::Trace::RemoveListener(listener_);
    qf::SettingsStore::SetCurrent(nullptr);
    qf::Log::SetEcho(true);
  }

  // Runs whole frames covering `seconds` of game time.
  void Run(double seconds, double dt = 1.0 / 60) {
    long frames = std::lround(seconds / dt);
    for (long i = 0; i < frames; ++i) engine.RunFrame(dt);
  }
  qf::AudioSource& Source(std::string name, qf::SceneObject* parent = nullptr) {
    return engine.CreateObject(name, parent).AddComponent<qf::AudioSource>(name);
  }
  // Samples mixed per second of game time.
  double Rate() const { return audio.LoopbackRate(); }
  size_t HeardAt(double seconds) const { return static_cast<size_t>(seconds * Rate()); }

  qf::SettingsStore store;  // memory only
  qf::AudioSystem audio{qf::AudioSystem::Output::Loopback};
  qf::Engine engine;        // after the audio system: the scene's sources leave it as they go
  std::vector<float> heard;
  std::vector<qf::Trace::Fields> sounds;
  std::vector<std::string> errors;

 private:
  int listener_ = 0;
};

}  // namespace audio_test
