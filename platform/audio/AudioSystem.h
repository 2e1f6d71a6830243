#pragma once
// The sound output (OpenAL Soft). It opens the default device, or, when there is none or when
// asked to (headless runs, tests), OpenAL's loopback device, which mixes only when this system
// renders: once a frame, as much as the frame's game time, so a headless run hears (and times)
// exactly what a windowed one would. If not even the loopback device opens, sources keep their
// state and nothing is heard; starting never fails.
//
// One system is current at a time; sources find it through Current(). It must outlive the
// engine, as the other subsystems do: the scene's sources leave it as they go.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioClip.h"
#include "platform/core/Engine.h"

struct ALCdevice_struct;  // OpenAL's own names for its device and context types
struct ALCcontext_struct;

namespace qf {

class AudioSource;

class AudioSystem : public EngineSystem {
 public:
  enum class Output {
    Default,   // the system's default device, else the loopback device
    Loopback,  // always the loopback device
  };

  explicit AudioSystem(Output output = Output::Default, int loopbackRate = 44100);
  ~AudioSystem() override;
  AudioSystem(const AudioSystem&) = delete;
  AudioSystem& operator=(const AudioSystem&) = delete;

  // The current system, or nullptr when none exists.
  static AudioSystem* Current();

  // Whether any device (real or loopback) is open.
  bool HasDevice() const { return context_ != nullptr; }
  bool UsesLoopback() const { return loopback_; }
  // The device's name, or "loopback", or "" without a device.
  const std::string& DeviceName() const { return deviceName_; }
  // Loopback only: every mixed sample (mono, float, full scale 1) is appended to `out` while it
  // is set. Tests listen to the game through this.
  void SetCapture(std::vector<float>* out) { capture_ = out; }
  int LoopbackRate() const { return loopbackRate_; }

  // Stops what plays on inactive objects, notes clips that ended, then mixes the frame.
  void Draw() override;

  // ---- Used by AudioSource
  // The OpenAL buffer holding `clip` (made on first use); 0 without a device or for no clip. A
  // clip whose samples are still being made gets silence of its length, and every source that
  // holds it is moved to the real sound in the first Draw after it arrives, at the same place
  // and in the same state, so it times, loops and ends exactly as it would have.
  unsigned BufferFor(const ClipRef& clip);
  void Register(AudioSource& source);
  void Unregister(AudioSource& source);

 private:
  bool OpenDefault();
  bool OpenLoopback();
  void Close();
  void Render(int frames);
  void TakeLateSamples();

  ALCdevice_struct* device_ = nullptr;
  ALCcontext_struct* context_ = nullptr;
  bool loopback_ = false;
  std::string deviceName_;
  int loopbackRate_;
  void (*renderSamples_)(ALCdevice_struct*, void*, int) = nullptr;
  double pendingFrames_ = 0;  // the part of a sample not mixed yet
  std::vector<float> mixBuffer_;
  std::vector<float>* capture_ = nullptr;

  struct CachedBuffer {
    std::weak_ptr<const AudioClip> clip;
    unsigned buffer = 0;
    bool silent = false;  // standing in for late samples
  };
  std::map<const AudioClip*, CachedBuffer> buffers_;
  int silentBuffers_ = 0;
  std::vector<int16_t> silence_;  // what a silent buffer is made from, kept while one waits
  std::vector<AudioSource*> sources_;
  std::vector<AudioSource*> drawSources_;  // Draw's copy of sources_
  AudioSystem* previous_ = nullptr;
};

}  // namespace qf
