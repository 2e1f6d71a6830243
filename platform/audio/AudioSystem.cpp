#include "platform/audio/AudioSystem.h"

#include <AL/al.h>
#include <AL/alc.h>
#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#else
#include <AL/alext.h>
#include <alsa/asoundlib.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "platform/audio/AudioSource.h"
#include "platform/core/Log.h"

namespace qf {
namespace {
AudioSystem* current = nullptr;

#ifdef __EMSCRIPTEN__
// The browser's OpenAL is Web Audio, and there is no ALSA to quiet.
class QuietDeviceOpen {
 public:
  QuietDeviceOpen() {}  // user-provided: an object that is there for its scope, not unused
};

// A browser starts a page's audio suspended until the player touches, clicks or types (and a
// touch counts only when it ends). Every context resumes on the first such gesture; a hidden tab
// falls silent, as a paused game should, and sounds again when it shows.
void UnlockOnGesture() {
  // JavaScript, laid out by hand:
  // clang-format off
  EM_ASM({
    if (Module.quadfitAudioHooked) return;
    Module.quadfitAudioHooked = true;
    var contexts = function() {
      var list = [];
      if (typeof AL === 'undefined' || !AL.contexts) return list;
      for (var id in AL.contexts) {
        var c = AL.contexts[id];
        if (c && c.audioCtx) list.push(c.audioCtx);
      }
      return list;
    };
    var unlock = function() {
      if (document.hidden) return;
      contexts().forEach(function(ctx) { if (ctx.state === 'suspended') ctx.resume(); });
    };
    'pointerup touchend mousedown keydown click'.split(' ').forEach(function(name) {
      document.addEventListener(name, unlock, true);
    });
    document.addEventListener('visibilitychange', function() {
      if (document.hidden) contexts().forEach(function(ctx) { if (ctx.state === 'running') ctx.suspend(); });
      else if (navigator.userActivation === undefined || navigator.userActivation.hasBeenActive) unlock();
    });
  });
  // clang-format on
}
#else
void DropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// Opening the default device on a machine without a sound card makes OpenAL Soft try each of its
// backends, and each failure is printed: OpenAL's own "AL lib: (EE)" lines and, through alsa-lib's
// process-wide error handler, a screenful of "ALSA lib" lines. None of it is a fault of ours, and
// the outcome is logged in one line. So OpenAL's log is off unless ALSOFT_LOGLEVEL asks for it
// (then both libraries speak, for whoever is chasing a sound problem), and alsa-lib's handler is
// dropped only while the device opens, so its reports of real faults during play still show.
// Choosing the backends instead (ALSOFT_DRIVERS) would take PulseAudio or PipeWire away from the
// players who have them.
class QuietDeviceOpen {
 public:
  QuietDeviceOpen() {
    // Asked before the first open sets it: later systems in the same process are quiet too.
    static const bool asked = [] {
      const char* level = std::getenv("ALSOFT_LOGLEVEL");
      return level && std::string_view(level) != "0";
    }();
    if (asked) return;
    setenv("ALSOFT_LOGLEVEL", "0", 0);  // read once, at OpenAL's first call
    snd_lib_error_set_handler(DropAlsaMessage);
    quiet_ = true;
  }
  ~QuietDeviceOpen() {
    if (quiet_) snd_lib_error_set_handler(nullptr);  // alsa-lib's own handler again
  }
  QuietDeviceOpen(const QuietDeviceOpen&) = delete;
  QuietDeviceOpen& operator=(const QuietDeviceOpen&) = delete;

 private:
  bool quiet_ = false;
};
#endif

// A mono 16-bit buffer of `frames` samples; 0 when OpenAL refuses it.
ALuint UploadBuffer(const int16_t* samples, size_t frames, int sampleRate) {
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  alBufferData(buffer, AL_FORMAT_MONO16, samples, static_cast<ALsizei>(frames * sizeof(int16_t)), sampleRate);
  if (alGetError() == AL_NO_ERROR) return buffer;
  alDeleteBuffers(1, &buffer);
  return 0;
}

}  // namespace

AudioSystem::AudioSystem(Output output, int loopbackRate) : loopbackRate_(loopbackRate) {
  previous_ = current;
  current = this;
  QuietDeviceOpen quiet;
  if (output == Output::Default && OpenDefault()) {
    Log::Info("audio: playing on " + deviceName_);
    return;
  }
  const bool loopback = OpenLoopback();
  // The one start-up line about sound.
  if (output == Output::Loopback) {
    Log::Info(loopback ? "audio: mixed to the loopback device, not played" : "audio: no loopback device; sound is off");
  } else {
    Log::Info(loopback ? "audio: no sound device; sound is off (mixed to the loopback device, not played)"
                       : "audio: no sound device; sound is off");
  }
}

AudioSystem::~AudioSystem() {
  for (AudioSource* s : sources_) s->Detach();
  sources_.clear();
  Close();
  if (current == this) {
    current = previous_;
    if (current && current->context_) alcMakeContextCurrent(current->context_);
  }
}

AudioSystem* AudioSystem::Current() { return current; }

bool AudioSystem::OpenDefault() {
  device_ = alcOpenDevice(nullptr);
  if (!device_) return false;
  context_ = alcCreateContext(device_, nullptr);
  if (!context_ || !alcMakeContextCurrent(context_)) {
    Close();
    return false;
  }
  const ALCchar* name = alcGetString(device_, ALC_DEVICE_SPECIFIER);
  deviceName_ = name ? name : "default";
  alDistanceModel(AL_NONE);  // every sound is heard at its own volume, wherever it sits
#ifdef __EMSCRIPTEN__
  UnlockOnGesture();
#endif
  return true;
}

#ifdef __EMSCRIPTEN__
// Emscripten's OpenAL has no loopback device: without Web Audio, sound is off.
bool AudioSystem::OpenLoopback() { return false; }
#else
bool AudioSystem::OpenLoopback() {
  if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) return false;
  auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  auto isSupported = reinterpret_cast<LPALCISRENDERFORMATSUPPORTEDSOFT>(
      alcGetProcAddress(nullptr, "alcIsRenderFormatSupportedSOFT"));
  renderSamples_ = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
  if (!openLoopback || !isSupported || !renderSamples_) return false;
  device_ = openLoopback(nullptr);
  if (!device_) return false;
  // Mono float: the clips are mono, and a float mix shows overshoot instead of hiding it.
  if (!isSupported(device_, loopbackRate_, ALC_MONO_SOFT, ALC_FLOAT_SOFT)) {
    Close();
    return false;
  }
  const ALCint attrs[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_MONO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                          ALC_FREQUENCY, loopbackRate_, 0};
  context_ = alcCreateContext(device_, attrs);
  if (!context_ || !alcMakeContextCurrent(context_)) {
    Close();
    return false;
  }
  loopback_ = true;
  deviceName_ = "loopback";
  alDistanceModel(AL_NONE);
  return true;
}
#endif

void AudioSystem::Close() {
  if (context_) {
    for (auto& [clip, cached] : buffers_) alDeleteBuffers(1, &cached.buffer);
    silentBuffers_ = 0;
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context_);
    context_ = nullptr;
  }
  buffers_.clear();
  if (device_) alcCloseDevice(device_);
  device_ = nullptr;
  loopback_ = false;
  deviceName_.clear();
}

unsigned AudioSystem::BufferFor(const ClipRef& clip) {
  if (!context_ || !clip || clip->silent || clip->Frames() == 0 || clip->sampleRate <= 0) return 0;
  auto it = buffers_.find(clip.get());
  if (it != buffers_.end()) {
    if (it->second.clip.lock() == clip) return it->second.buffer;
    // The clip that had this address is gone; nothing plays its buffer any more.
    alDeleteBuffers(1, &it->second.buffer);
    if (it->second.silent) --silentBuffers_;
    buffers_.erase(it);
  }
  const std::vector<int16_t>* samples = clip->Playable();
  const bool silent = samples == nullptr;
  if (silent) {
    if (silence_.size() < clip->Frames()) silence_.resize(clip->Frames(), 0);
    samples = &silence_;
  }
  const ALuint buffer = UploadBuffer(samples->data(), clip->Frames(), clip->sampleRate);
  if (!buffer) {
    Log::Error("audio: cannot load the clip " + clip->name);
    return 0;
  }
  buffers_[clip.get()] = {clip, buffer, silent};
  if (silent) ++silentBuffers_;
  return buffer;
}

void AudioSystem::TakeLateSamples() {
  for (auto& [address, cached] : buffers_) {
    if (!cached.silent) continue;
    ClipRef clip = cached.clip.lock();
    if (!clip || !clip->late->Ready()) continue;  // a clip that is gone: Draw drops its buffer
    const std::vector<int16_t>& samples = clip->late->Samples();
    cached.silent = false;
    --silentBuffers_;
    if (samples.size() != clip->Frames()) {
      Log::Error("audio: the clip " + clip->name + " came with the wrong length; it stays silent");
      continue;
    }
    const ALuint buffer = UploadBuffer(samples.data(), samples.size(), clip->sampleRate);
    if (!buffer) {
      Log::Error("audio: cannot load the clip " + clip->name + "; it stays silent");
      continue;
    }
    for (AudioSource* s : sources_) {
      if (s->clip_ == clip) s->MoveToBuffer(buffer);
    }
    alDeleteBuffers(1, &cached.buffer);
    cached.buffer = buffer;
  }
  if (silentBuffers_ == 0) std::vector<int16_t>().swap(silence_);  // a tune's worth of zeros, no longer needed
}

void AudioSystem::Register(AudioSource& source) { sources_.push_back(&source); }

void AudioSystem::Unregister(AudioSource& source) { std::erase(sources_, &source); }

void AudioSystem::Draw() {
  // First, so that what arrived is heard in this frame's mix.
  if (silentBuffers_ > 0 && context_) TakeLateSamples();

  // A copy: stopping a source emits nothing, but keep the walk safe against any re-entry. The
  // copy's storage is kept from frame to frame, so a frame allocates nothing here.
  drawSources_.assign(sources_.begin(), sources_.end());
  bool anyPlaying = false;
  for (AudioSource* s : drawSources_) {
    s->Refresh();
    anyPlaying = anyPlaying || (s->state_ == AudioSource::State::Playing && !s->Timed());
  }

  // Buffers whose clips are gone: no source holds them (a source keeps its clip alive).
  if (context_) {
    for (auto it = buffers_.begin(); it != buffers_.end();) {
      if (it->second.clip.expired()) {
        alDeleteBuffers(1, &it->second.buffer);
        if (it->second.silent) --silentBuffers_;
        it = buffers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  if (!Engine::HasCurrent()) return;
  const double frameSeconds = Engine::Current().DeltaTime();
  if (!loopback_) {
    for (AudioSource* s : drawSources_) s->Advance(frameSeconds);
    return;
  }
  // Carry the fraction of a sample over, so the mixed length tracks game time exactly.
  pendingFrames_ += frameSeconds * loopbackRate_;
  int frames = static_cast<int>(std::floor(pendingFrames_));
  pendingFrames_ -= frames;
  // Silent clips move on by exactly what the mixer mixes.
  for (AudioSource* s : drawSources_) s->Advance(static_cast<double>(frames) / loopbackRate_);
  // With nothing playing, a mix is silence and moves no source on (a paused one keeps its place,
  // a stopped one stays stopped), so it is left out unless someone listens to the samples.
  if (!anyPlaying && !capture_) return;
  Render(frames);
}

void AudioSystem::Render(int frames) {
  if (frames <= 0) return;
  mixBuffer_.resize(static_cast<size_t>(frames));
  renderSamples_(device_, mixBuffer_.data(), frames);
  if (capture_) capture_->insert(capture_->end(), mixBuffer_.begin(), mixBuffer_.end());
}

}  // namespace qf
