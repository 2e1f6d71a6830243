#pragma once
// A component that plays one clip at a time: clip, volume, pitch, loop; play, pause, stop. A
// source on an inactive object is silent: it does not start, and one that plays is stopped when
// its object goes inactive. Each start (a new play or a resume) emits the trace event "sound".
// A silent clip never reaches the mixer: the source keeps its place itself, moved on by what the
// mixer mixes each frame, so it plays, loops and ends when the clip's sound would.

#include <string>

#include "platform/audio/AudioClip.h"
#include "platform/core/Component.h"

namespace qf {

class AudioSystem;

class AudioSource : public Component {
 public:
  // The trace's name for this source ("music", "sound", "coin").
  std::string sourceName;

  AudioSource() = default;
  explicit AudioSource(std::string name) : sourceName(std::move(name)) {}
  ~AudioSource() override;

  const ClipRef& Clip() const { return clip_; }
  // A different clip stops the source first (the mixer cannot swap a playing buffer).
  void SetClip(ClipRef clip);
  float Volume() const { return volume_; }
  // Clamped to 0..1, as the mixer clamps gain, so what is read back is what is heard.
  void SetVolume(float volume);
  float Pitch() const { return pitch_; }
  // Playback speed (2: an octave up and twice as fast); negative reads as 0.
  void SetPitch(float pitch);
  bool Loop() const { return loop_; }
  void SetLoop(bool loop);

  // Starts the clip from its beginning, restarting one that plays; resumes a paused one. Does
  // nothing without a clip or on an inactive object.
  void Play();
  void Pause();
  void Stop();
  bool IsPlaying() const;
  bool IsPaused() const;
  // Seconds into the clip (at pitch 1 speed); 0 when stopped.
  double PlaybackTime() const;

 protected:
  void OnCreate() override;

 private:
  friend class AudioSystem;
  enum class State { Stopped, Playing, Paused };

  void Attach(AudioSystem& system);
  void Detach();            // the system goes: forget its handles
  void ApplyAll();          // pushes every property to the mixer
  void BindBuffer();
  void MoveToBuffer(unsigned buffer);  // the same clip's real sound: keeps the place and state
  void Refresh();           // once a frame: notice the clip's end, silence on inactive objects
  // A silent clip's clock: moved on by the seconds the mixer mixed for this frame, at the pitch.
  void Advance(double seconds);
  bool Timed() const { return clip_ && clip_->silent; }
  bool Ended() const;  // a silent one-shot that has played its length
  void EmitStarted() const;

  ClipRef clip_;
  float volume_ = 1;
  float pitch_ = 1;
  bool loop_ = false;
  State state_ = State::Stopped;
  AudioSystem* system_ = nullptr;
  unsigned handle_ = 0;  // the OpenAL source, 0 without a device
  double place_ = 0;     // a silent clip's place, in its frames
};

}  // namespace qf
