/*
 * Drives one OpenAL source from the properties and state kept here, so a source behaves the same
 * with no device, when handle_ stays 0 and the mixer calls are skipped. state_ records what was
 * last asked for, and the mixer is consulted for whether the sound still runs. A silent clip has
 * no buffer, so place_ stands in for the mixer's offset. Each frame the system's Draw calls
 * Refresh, which settles state_, and then Advance, which moves place_.
 */
#include "platform/audio/AudioSource.h"

#include <AL/al.h>

#include <algorithm>
#include <cmath>

#include "platform/audio/AudioSystem.h"
#include "platform/core/Trace.h"

namespace qf {
namespace {
// Trace values stay short and the same from build to build.
double Rounded(float v) { return std::round(static_cast<double>(v) * 10000.0) / 10000.0; }
}  // namespace

// Unregistering comes first because Detach clears system_. If the system went first, it has
// already detached this source and both steps do nothing.
AudioSource::~AudioSource() {
  if (system_) system_->Unregister(*this);
  Detach();
}

void AudioSource::OnCreate() {
  if (AudioSystem* s = AudioSystem::Current()) Attach(*s);
}

// Registers even without a device, since Draw must still reach the source to stop it on an
// inactive object and to time silent clips.
void AudioSource::Attach(AudioSystem& system) {
  system_ = &system;
  system.Register(*this);
  if (!system.HasDevice()) return;
  alGenSources(1, &handle_);
  if (alGetError() != AL_NO_ERROR) {
    handle_ = 0;
    return;
  }
  // Positionless: every sound plays centred at its own volume.
  alSourcei(handle_, AL_SOURCE_RELATIVE, AL_TRUE);
  alSource3f(handle_, AL_POSITION, 0, 0, 0);
  ApplyAll();
}

void AudioSource::Detach() {
  if (handle_) {
    alSourceStop(handle_);
    alSourcei(handle_, AL_BUFFER, 0);
    alDeleteSources(1, &handle_);
  }
  handle_ = 0;
  system_ = nullptr;
}

void AudioSource::ApplyAll() {
  if (!handle_) return;
  alSourcef(handle_, AL_GAIN, volume_);
  alSourcef(handle_, AL_PITCH, pitch_);
  alSourcei(handle_, AL_LOOPING, loop_ ? AL_TRUE : AL_FALSE);
  BindBuffer();
}

void AudioSource::BindBuffer() {
  if (!handle_) return;
  alSourceStop(handle_);
  alSourcei(handle_, AL_BUFFER, static_cast<ALint>(system_->BufferFor(clip_)));
}

// The sample offset carries over because the system has checked that the real sound is as long as
// the silence it replaces. state_ is untouched and no trace event is emitted.
void AudioSource::MoveToBuffer(unsigned buffer) {
  if (!handle_) return;
  ALint state = AL_INITIAL;
  ALint offset = 0;
  alGetSourcei(handle_, AL_SOURCE_STATE, &state);
  alGetSourcei(handle_, AL_SAMPLE_OFFSET, &offset);
  alSourceStop(handle_);  // a buffer is only swapped on a stopped source
  alSourcei(handle_, AL_BUFFER, static_cast<ALint>(buffer));
  if (state != AL_PLAYING && state != AL_PAUSED) return;
  alSourcei(handle_, AL_SAMPLE_OFFSET, offset);  // taken up by the next play
  alSourcePlay(handle_);
  if (state == AL_PAUSED) alSourcePause(handle_);
}

void AudioSource::SetClip(ClipRef clip) {
  if (clip == clip_) return;
  state_ = State::Stopped;
  place_ = 0;
  clip_ = std::move(clip);
  BindBuffer();
}

void AudioSource::SetVolume(float volume) {
  volume_ = std::clamp(volume, 0.0f, 1.0f);
  if (handle_) alSourcef(handle_, AL_GAIN, volume_);
}

void AudioSource::SetPitch(float pitch) {
  pitch_ = std::max(pitch, 0.0f);
  if (handle_) alSourcef(handle_, AL_PITCH, pitch_);
}

void AudioSource::SetLoop(bool loop) {
  loop_ = loop;
  if (handle_) alSourcei(handle_, AL_LOOPING, loop_ ? AL_TRUE : AL_FALSE);
}

void AudioSource::Play() {
  if (!clip_ || !IsLive()) return;
  // As the mixer does: a paused source resumes, any other starts from the beginning.
  if (state_ != State::Paused) place_ = 0;
  state_ = State::Playing;
  if (handle_ && !Timed()) alSourcePlay(handle_);
  EmitStarted();
}

void AudioSource::Pause() {
  if (state_ != State::Playing) return;
  // state_ can lag behind the mixer until the next Draw. Pausing a clip that has already ended
  // would make the next Play count as a resume.
  Refresh();
  if (state_ != State::Playing) return;  // it had just ended
  state_ = State::Paused;
  if (handle_) alSourcePause(handle_);
}

void AudioSource::Stop() {
  state_ = State::Stopped;
  place_ = 0;
  if (handle_) alSourceStop(handle_);
}

bool AudioSource::IsPlaying() const {
  if (state_ != State::Playing) return false;
  if (Timed()) return !Ended();
  if (!handle_) return true;  // no device: a started source plays until stopped
  ALint s = AL_STOPPED;
  alGetSourcei(handle_, AL_SOURCE_STATE, &s);
  return s == AL_PLAYING;
}

bool AudioSource::IsPaused() const { return state_ == State::Paused; }

double AudioSource::PlaybackTime() const {
  if (state_ == State::Stopped) return 0;
  if (Timed()) return Ended() ? 0 : place_ / clip_->sampleRate;
  if (!handle_) return 0;
  ALfloat seconds = 0;
  alGetSourcef(handle_, AL_SEC_OFFSET, &seconds);
  return seconds;
}

// Paused sources are stopped on inactive objects too, so they don't resume where they were when
// the object returns.
void AudioSource::Refresh() {
  if (state_ == State::Stopped) return;
  if (!IsLive()) {
    Stop();
    return;
  }
  if (state_ == State::Playing && !IsPlaying()) state_ = State::Stopped;
}

// Reads clip_ unchecked, so callers test Timed() first.
bool AudioSource::Ended() const { return !loop_ && place_ >= static_cast<double>(clip_->Frames()); }

void AudioSource::Advance(double seconds) {
  if (state_ != State::Playing || !Timed() || Ended()) return;
  // A frame of 1/60 s at pitch 2 and 44100 Hz adds 1470 frames.
  place_ += seconds * pitch_ * clip_->sampleRate;
  const auto frames = static_cast<double>(clip_->Frames());
  // In a loop of 1000 frames, place 2500 wraps to 500. An empty clip is left out, as fmod by zero
  // gives NaN.
  if (loop_ && frames > 0) place_ = std::fmod(place_, frames);
}

void AudioSource::EmitStarted() const {
  // Built once and refilled: a fresh object would go to the heap with every sound.
  static Trace::Fields fields = {{"source", ""}, {"clip", ""}, {"pitch", 0.0}, {"volume", 0.0}};
  fields["source"] = sourceName;
  fields["clip"] = clip_ ? clip_->name : std::string();
  fields["pitch"] = Rounded(pitch_);
  fields["volume"] = Rounded(volume_);
  Trace::Emit("sound", fields);
}

}  // namespace qf
