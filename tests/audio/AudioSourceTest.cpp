// Sources on the loopback device: what plays when, what is heard, and the "sound" event.

#include "tests/audio/AudioFixture.h"

namespace audio_test {
namespace {

constexpr double kFrame = 1.0 / 60;

TEST_F(AudioTest, LoopbackDeviceOpens) {
  EXPECT_TRUE(audio.HasDevice());
  EXPECT_TRUE(audio.UsesLoopback());
  EXPECT_EQ(qf::AudioSystem::Current(), &audio);
}

// A one-shot ends after its length over its pitch, measured in mixed game time.
TEST_F(AudioTest, OneShotEndsAfterItsLengthOverPitch) {
  struct Case { float pitch; double expectEnd; };
  for (Case c : {Case{1, 0.5}, Case{2, 0.25}, Case{0.5f, 1.0}}) {
    SCOPED_TRACE(c.pitch);
    qf::AudioSource& s = Source("s");
    s.SetClip(Tone("tone", 0.5));
    s.SetPitch(c.pitch);
    s.Play();
    Run(c.expectEnd / 2);
    EXPECT_TRUE(s.IsPlaying());
    EXPECT_NEAR(s.PlaybackTime(), 0.25, 2 * kFrame * c.pitch);
    Run(c.expectEnd / 2 - 2 * kFrame);
    EXPECT_TRUE(s.IsPlaying());
    Run(4 * kFrame);
    EXPECT_FALSE(s.IsPlaying());
    EXPECT_FALSE(s.IsPaused());
    engine.Destroy(&s.Object());
    Run(kFrame);
  }
}

TEST_F(AudioTest, LoopingClipPlaysOnAndWrapsItsPosition) {
  qf::AudioSource& s = Source("s");
  s.SetClip(Tone("tone", 0.3));
  s.SetLoop(true);
  s.Play();
  Run(1.0);
  EXPECT_TRUE(s.IsPlaying());
  EXPECT_NEAR(s.PlaybackTime(), 0.1, 2 * kFrame);  // 1.0 = 3 x 0.3 + 0.1
}

TEST_F(AudioTest, PauseHoldsThePlaceAndPlayResumesFromIt) {
  qf::AudioSource& s = Source("s");
  s.SetClip(Tone("tone", 0.5));
  s.Play();
  Run(0.2);
  s.Pause();
  size_t pausedAt = heard.size();
  Run(1.0);
  EXPECT_TRUE(s.IsPaused());
  EXPECT_FALSE(s.IsPlaying());
  EXPECT_NEAR(s.PlaybackTime(), 0.2, 2 * kFrame);
  EXPECT_LT(Peak(heard, pausedAt + 64), 1e-4f);  // a paused source is not heard
  s.Play();
  EXPECT_EQ(sounds.size(), 2u);  // the resume counts as a start
  Run(0.3 - 2 * kFrame);
  EXPECT_TRUE(s.IsPlaying());
  Run(4 * kFrame);
  EXPECT_FALSE(s.IsPlaying());
}

// Play on a playing source starts it over; Stop goes back to the beginning.
TEST_F(AudioTest, PlayRestartsAndStopRewinds) {
  qf::AudioSource& s = Source("s");
  s.SetClip(Tone("tone", 0.5));
  s.Play();
  Run(0.3);
  s.Play();
  Run(0.1);
  EXPECT_NEAR(s.PlaybackTime(), 0.1, 2 * kFrame);
  s.Stop();
  EXPECT_FALSE(s.IsPlaying());
  EXPECT_EQ(s.PlaybackTime(), 0);
  s.Play();
  Run(0.45);
  EXPECT_TRUE(s.IsPlaying());
}

TEST_F(AudioTest, NewClipStopsThePlayingOne) {
  qf::AudioSource& s = Source("s");
  s.SetClip(Tone("a", 1.0));
  s.Play();
  Run(0.1);
  s.SetClip(Tone("b", 1.0));
  EXPECT_FALSE(s.IsPlaying());
  size_t from = heard.size();
  Run(0.2);
  EXPECT_LT(Peak(heard, from), 1e-4f);
  EXPECT_TRUE(errors.empty());
}

// The mixer hears the source at its volume; a volume above 1 is held at 1, as the mixer would.
TEST_F(AudioTest, VolumeScalesWhatIsHeardAndIsClampedToOne) {
  struct Case { float set, expect; };
  for (Case c : {Case{1, 1}, Case{0.5f, 0.5f}, Case{0.25f, 0.25f}, Case{1.5f, 1}, Case{-1, 0}}) {
    SCOPED_TRACE(c.set);
    qf::AudioSource& s = Source("s");
    s.SetClip(Tone("tone", 0.3, 440, 0.5));
    s.SetVolume(c.set);
    EXPECT_EQ(s.Volume(), c.expect);
    size_t from = heard.size();
    s.Play();
    Run(0.3);
    EXPECT_NEAR(Peak(heard, from), 0.5f * c.expect, 0.02f);
    engine.Destroy(&s.Object());
    Run(kFrame);
  }
}

// A source on an inactive object is never heard: it does not start there, and going inactive
// stops it. Coming back does not bring the sound back.
TEST_F(AudioTest, InactiveObjectsAreSilent) {
  enum class How { PlayOnInactive, DeactivateWhilePlaying, DeactivateParent, DestroyComponent };
  for (How how : {How::PlayOnInactive, How::DeactivateWhilePlaying, How::DeactivateParent, How::DestroyComponent}) {
    SCOPED_TRACE(static_cast<int>(how));
    sounds.clear();
    qf::SceneObject& parent = engine.CreateObject("parent");
    qf::AudioSource& s = Source("s", &parent);
    s.SetClip(Tone("tone", 0.5));
    s.SetLoop(true);
    if (how == How::PlayOnInactive) s.Object().SetActive(false);
    s.Play();
    Run(0.1);
    size_t from = heard.size();
    if (how == How::DeactivateWhilePlaying) s.Object().SetActive(false);
    if (how == How::DeactivateParent) parent.SetActive(false);
    if (how == How::DestroyComponent) engine.Destroy(&s);
    Run(0.3);
    EXPECT_LT(Peak(heard, from), 1e-4f);
    EXPECT_EQ(sounds.size(), how == How::PlayOnInactive ? 0u : 1u);
    if (how != How::DestroyComponent) {
      EXPECT_FALSE(s.IsPlaying());
      s.Object().SetActive(true);
      parent.SetActive(true);
      Run(0.2);
      EXPECT_FALSE(s.IsPlaying());
    }
    engine.Destroy(&parent);
    Run(kFrame);
  }
}

TEST_F(AudioTest, EveryStartEmitsTheSoundEvent) {
  qf::AudioSource& s = Source("coin");
  s.SetClip(Tone("blip", 0.2));
  s.SetPitch(1.4f);
  s.SetVolume(0.7f);
  s.Play();
  Run(0.3);
  s.Play();
  ASSERT_EQ(sounds.size(), 2u);
  EXPECT_EQ(sounds[0].dump(), R"({"source":"coin","clip":"blip","pitch":1.4,"volume":0.7})");
  // Nothing to play: no start, no event.
  qf::AudioSource& empty = Source("sound");
  empty.Play();
  EXPECT_FALSE(empty.IsPlaying());
  EXPECT_EQ(sounds.size(), 2u);
}

// Mixing follows game time: the same frames give the same samples, whatever the frame rate.
TEST_F(AudioTest, MixedLengthFollowsGameTime) {
  qf::AudioSource& s = Source("s");
  s.SetClip(Tone("tone", 2.0));
  s.Play();
  Run(0.5, 1.0 / 60);
  Run(0.5, 1.0 / 144);
  Run(0.5, 0.05);
  EXPECT_NEAR(static_cast<double>(heard.size()), 1.5 * Rate(), 1.0);
}

TEST(AudioWithoutDevice, SourcesKeepTheirStateWithNoAudioSystem) {
  qf::ProcessState::Reset();
  qf::Engine engine;
  ASSERT_EQ(qf::AudioSystem::Current(), nullptr);
  auto& s = engine.CreateObject("s").AddComponent<qf::AudioSource>("sound");
  s.SetClip(Tone("tone", 0.1));
  s.Play();
  EXPECT_TRUE(s.IsPlaying());
  s.Pause();
  EXPECT_TRUE(s.IsPaused());
  s.Stop();
  EXPECT_FALSE(s.IsPlaying());
}

// The system going first (as at the end of a test) leaves its sources working without sound.
TEST(AudioWithoutDevice, SourcesOutliveTheirSystem) {
  qf::ProcessState::Reset();
  qf::Engine engine;
  qf::AudioSource* s = nullptr;
  {
    qf::AudioSystem audio(qf::AudioSystem::Output::Loopback);
    s = &engine.CreateObject("s").AddComponent<qf::AudioSource>("sound");
    s->SetClip(Tone("tone", 0.1));
    s->Play();
  }
  s->Play();
  EXPECT_TRUE(s->IsPlaying());
  engine.RunFrame(kFrame);
}

}  // namespace
}  // namespace audio_test

namespace audio_test {
namespace {

// With or without a sound card, the default output comes up with a device that plays.
TEST(AudioDefaultOutput, StartingNeverFails) {
  qf::ProcessState::Reset();
  qf::Log::SetEcho(false);
  {
    qf::AudioSystem audio(qf::AudioSystem::Output::Default);
    EXPECT_TRUE(audio.HasDevice());
    EXPECT_FALSE(audio.DeviceName().empty());
    qf::Engine engine;
    engine.AddSystem(&audio);
    auto& s = engine.CreateObject("s").AddComponent<qf::AudioSource>("sound");
    s.SetClip(Tone("tone", 0.5));
    s.Play();
    engine.RunFrame(1.0 / 60);
    EXPECT_TRUE(s.IsPlaying());
  }
  qf::Log::SetEcho(true);
}

}  // namespace
}  // namespace audio_test
