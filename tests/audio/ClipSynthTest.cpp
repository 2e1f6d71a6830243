// The clip synthesiser: the note syntax, recipe checks, levels and loop joins, and the game's own
// recipes, each written as a WAV file for listening (tests/KeptFiles.h: QUADFIT_TEST_KEEP).

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "platform/audio/ClipSynth.h"
#include "tests/KeptFiles.h"
#include "tests/audio/AudioFixture.h"

namespace audio_test {
namespace {

using qf::ClipSynth;
using qf::VoiceRecipe;

std::string ReadClipsFile() {
  std::ifstream in(QUADFIT_CLIPS_FILE, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double PeakDb(const qf::AudioClip& c) {
  int peak = 0;
  for (int16_t s : c.samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return 20 * std::log10(std::max(peak, 1) / 32767.0);
}

double RmsDb(const qf::AudioClip& c) {
  double sum = 0;
  for (int16_t s : c.samples) sum += static_cast<double>(s) * s;
  return 10 * std::log10(std::max(sum / std::max<size_t>(c.samples.size(), 1), 1.0) / (32767.0 * 32767.0));
}

// The step from the last sample round to the first, against the steps inside the clip: a click at
// the join would stand far out of them.
struct Join { double wrap; double p999; };
Join LoopJoin(const qf::AudioClip& c) {
  std::vector<double> steps;
  for (size_t i = 1; i < c.samples.size(); ++i) steps.push_back(std::abs(c.samples[i] - c.samples[i - 1]));
  std::sort(steps.begin(), steps.end());
  return {static_cast<double>(std::abs(c.samples.front() - c.samples.back())), steps[steps.size() * 999 / 1000]};
}

TEST(ClipNotes, ParsesStepsHoldsRestsChordsAndGroups) {
  struct Case { const char* text; int steps; std::vector<std::pair<int, int>> notes; };  // (step, length)
  const Case cases[] = {
      {"C4 - E4 . x", 5, {{0, 2}, {2, 1}, {4, 1}}},
      {"C4 | D4 - - | . E4", 6, {{0, 1}, {1, 3}, {5, 1}}},
      {"(C4 D4)*3", 6, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}},
      {"((C4 .)*2 -)*2", 10, {{0, 1}, {2, 1}, {5, 1}, {7, 1}}},
      {". - C4", 3, {{2, 1}}},  // a hold after a rest is a rest
      {"C4+E4+G4 - -", 3, {{0, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VoiceRecipe v;
    std::string error;
    ASSERT_TRUE(ClipSynth::ParseNotes(c.text, v, error)) << error;
    EXPECT_EQ(v.steps, c.steps);
    ASSERT_EQ(v.notes.size(), c.notes.size());
    for (size_t i = 0; i < c.notes.size(); ++i) {
      EXPECT_EQ(v.notes[i].step, c.notes[i].first);
      EXPECT_EQ(v.notes[i].length, c.notes[i].second);
    }
  }
}

TEST(ClipNotes, NamesBecomeMidiKeys) {
  VoiceRecipe v;
  std::string error;
  ASSERT_TRUE(ClipSynth::ParseNotes("A4 C4 C#4 Db4 Bb2 B0 C0 G9 E4+G4", v, error)) << error;
  std::vector<std::vector<int>> keys;
  for (auto& n : v.notes) keys.push_back(n.keys);
  EXPECT_EQ(keys, (std::vector<std::vector<int>>{{69}, {60}, {61}, {61}, {46}, {23}, {12}, {127}, {64, 67}}));
}

TEST(ClipNotes, RejectsWhatIsNotANote) {
  for (const char* text : {"H4", "C", "c4", "C#", "C4x", "C10", "A9", "", "| |", "(C4 D4", "C4)*2", "(C4)x2", "C4++E4"}) {
    SCOPED_TRACE(text);
    VoiceRecipe v;
    std::string error;
    EXPECT_FALSE(ClipSynth::ParseNotes(text, v, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(ClipRecipes, RejectsBrokenRecipesByName) {
  struct Case { const char* json; const char* mentions; };
  const Case cases[] = {
      {"not json", "JSON"},
      {R"({"clips": 3})", "clips"},
      {R"({"clips": [{"voices": [{"notes": "C4"}]}]})", "name"},
      {R"({"clips": [{"name": "a", "voices": []}]})", "a: no voices"},
      {R"({"clips": [{"name": "a", "voices": [{"notes": "C4", "wave": "organ"}]}]})", "wave"},
      {R"({"clips": [{"name": "a", "voices": [{"notes": "Q4"}]}]})", "a: bad note"},
      {R"({"clips": [{"name": "a", "peakDb": 0, "voices": [{"notes": "C4"}]}]})", "peakDb"},
      {R"({"clips": [{"name": "a", "voices": [{"notes": "C4", "gain": "loud"}]}]})", "gain"},
      {R"({"clips": [{"name": "a", "loop": 1, "voices": [{"notes": "C4"}]}]})", "loop"},
      {R"({"sampleRate": 100, "clips": []})", "sampleRate"},
      {R"({"clips": [{"name": "a", "voices": [{"notes": "C4"}]}, {"name": "a", "voices": [{"notes": "E4"}]}]})",
       "a: the name is already taken"},
      {R"({"clips": [{"name": "a", "transpose": 21474836472, "voices": [{"notes": "C4"}]}]})", "a: 'transpose'"},
      {R"({"clips": [{"name": "a", "transpose": 2.5, "voices": [{"notes": "C4"}]}]})", "a: 'transpose'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::vector<qf::ClipRecipe> out;
    int rate = 0;
    std::string error;
    EXPECT_FALSE(ClipSynth::Parse(c.json, out, rate, error));
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    EXPECT_TRUE(out.empty());
  }
}

// Fields that each pass their own check can together ask for hours of sound: such a clip is left
// out by name, before anything is allocated for it, and the other clips are still made.
TEST(ClipRecipes, AClipTooLongOrOverTheMemoryOfAllClipsIsLeftOutByName) {
  enum class Outcome { Made, LeftOut, FileRefused };
  struct Case {
    const char* name;
    std::string clip;      // placed between two short clips
    size_t budget;         // bytes of samples for all clips
    Outcome outcome;
    const char* mentions;  // in the error
  };
  const size_t all = ClipSynth::kMaxTotalBytes;
  const Case cases[] = {
      // 1000 x 4 steps of 64 beats at 10 bpm: some 427 hours.
      {"every field at its limit",
       R"({"name": "huge", "bpm": 10, "voices": [{"notes": "C4 - - -", "step": 64, "repeat": 1000}]})", all,
       Outcome::LeftOut, "clip huge: it would last"},
      {"looping, just over the length", R"({"name": "huge", "loop": true, "bpm": 60, "voices": [{"notes": "(C4)*250"}]})",
       all, Outcome::LeftOut, "clip huge: it would last"},
      // A line that does not read refuses the file, as any other bad field does.
      {"nested groups", R"({"name": "huge", "voices": [{"notes": "((((C4)*1000)*1000)*1000)*1000"}]})", all,
       Outcome::FileRefused, "huge: more than"},
      // 2 s at 8 kHz is 32,000 bytes.
      {"over the memory left", R"({"name": "huge", "bpm": 60, "voices": [{"notes": "C4 - - -", "gate": 1, "release": 0}]})",
       30000, Outcome::LeftOut, "clip huge: it would take the clips past"},
      {"within both", R"({"name": "huge", "bpm": 60, "voices": [{"notes": "C4 - - -", "gate": 1, "release": 0}]})",
       60000, Outcome::Made, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string json = R"({"sampleRate": 8000, "clips": [{"name": "short", "voices": [{"notes": "C4"}]},)" + c.clip +
                       R"(,{"name": "after", "voices": [{"notes": "E4"}]}]})";
    std::string error;
    qf::ClipSet set = ClipSynth::MakeAll(json, error, c.budget);
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    switch (c.outcome) {
      case Outcome::Made:
        EXPECT_EQ(error, "");
        EXPECT_EQ(set.All().size(), 3u);
        break;
      case Outcome::LeftOut:
        EXPECT_FALSE(set.Has("huge"));
        EXPECT_TRUE(set.Has("short"));
        EXPECT_TRUE(set.Has("after"));
        break;
      case Outcome::FileRefused:
        EXPECT_TRUE(set.All().empty());
        break;
    }
  }
}

// A one-shot starts and ends at silence and peaks exactly at its level, for every waveform.
TEST(ClipRender, OneShotsPeakAtTheirLevelAndEndAtSilence) {
  for (const char* wave : {"sine", "triangle", "square", "saw", "noise"}) {
    SCOPED_TRACE(wave);
    std::string json = std::string(R"({"clips": [{"name": "t", "peakDb": -6, "voices": [{"wave": ")") + wave +
                       R"(", "notes": "C5 E5 G5+C6 -", "lowpass": 5000, "release": 0.05}]}]})";
    std::string error;
    qf::ClipSet set = ClipSynth::MakeAll(json, error);
    ASSERT_TRUE(error.empty()) << error;
    qf::ClipRef c = set.Get("t");
    ASSERT_TRUE(c);
    EXPECT_NEAR(PeakDb(*c), -6.0, 0.01);
    EXPECT_LE(std::abs(c->samples.front()), 200);
    EXPECT_LE(std::abs(c->samples.back()), 1);
    // Quarter-second steps: the chord's held part, its release and the filter's ring.
    EXPECT_NEAR(c->Length(), (2 + 2 * 0.9) * 0.25 + 0.05 + 5 / (2 * std::numbers::pi * 5000), 0.001);
  }
}

// A note held over a loop's end rings on into its start: no jump at the join.
TEST(ClipRender, LoopsJoinWithoutAJump) {
  const char* json = R"({"clips": [{"name": "l", "loop": true, "voices": [
      {"wave": "square", "notes": "C4 - - E4", "gate": 1, "release": 0.3, "lowpass": 2000},
      {"wave": "sine", "notes": "G5 -", "repeat": 2, "gate": 1, "release": 0.2}]}]})";
  std::string error;
  qf::ClipSet set = ClipSynth::MakeAll(json, error);
  ASSERT_TRUE(error.empty()) << error;
  qf::ClipRef c = set.Get("l");
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->Length(), 1.0, 1e-3);  // the lines' length (2 beats), the tail folded in
  Join j = LoopJoin(*c);
  EXPECT_LE(j.wrap, j.p999);
}

// The game's recipes: every clip the game plays, each at a level below full scale, the tunes
// 20 to 40 s long, looping cleanly, in different tempos. Levels are printed for the record.
TEST(GameClips, AreAllThereAtSafeLevelsAndLoopCleanly) {
  std::string text = ReadClipsFile();
  std::vector<qf::ClipRecipe> recipes;
  int rate = 0;
  std::string error;
  ASSERT_TRUE(ClipSynth::Parse(text, recipes, rate, error)) << error;
  qf::test::KeptFiles clips("clips");

  std::map<std::string, const qf::ClipRecipe*> byName;
  for (const auto& r : recipes) byName[r.name] = &r;
  for (const char* name : {"coin", "gameOver", "menueSwitch", "buttonClick", "closeClick", "levelFinished", "tune0",
                           "tune1", "tune2"}) {
    EXPECT_TRUE(byName.count(name)) << name;
  }

  std::set<double> tempos;
  for (const qf::ClipRecipe& r : recipes) {
    SCOPED_TRACE(r.name);
    qf::ClipRef c = ClipSynth::Make(r, rate);
    WriteWav(clips / (r.name + ".wav"), c->samples, c->sampleRate);
    double peak = PeakDb(*c);
    std::cout << "clip " << r.name << ": " << c->Length() << " s, peak " << peak << " dBFS, rms " << RmsDb(*c)
              << " dBFS\n";
    EXPECT_LT(peak, -0.5);
    EXPECT_NEAR(peak, r.peakDb, 0.01);
    if (r.loop) {
      tempos.insert(r.bpm);
      EXPECT_GE(c->Length(), 20.0);
      EXPECT_LE(c->Length(), 40.0);
      // Every line fills the whole loop: a short one would fall silent before the join.
      for (const VoiceRecipe& v : r.voices) EXPECT_NEAR(v.steps * v.repeat * v.step * 60 / r.bpm, c->Length(), 1e-3);
      Join j = LoopJoin(*c);
      std::cout << "  loop join " << j.wrap << ", 99.9% of steps below " << j.p999 << "\n";
      EXPECT_LE(j.wrap, j.p999);
    } else {
      EXPECT_LE(c->Length(), 3.0);
      EXPECT_LE(std::abs(c->samples.front()), 300);
      EXPECT_LE(std::abs(c->samples.back()), 1);
    }
  }
  EXPECT_GE(tempos.size(), 3u);
}

// A run no one hears gets each clip's exact length and no samples, so every source starts and
// ends when it would with the sound; the loop and one-shot recipes above and the game's own.
TEST(GameClips, SilenceLastsExactlyAsLongAsTheSound) {
  const std::string recipes[] = {
      ReadClipsFile(),
      R"({"clips": [{"name": "l", "loop": true, "voices": [{"wave": "square", "notes": "C4 - - E4", "gate": 1,
          "release": 0.3, "lowpass": 2000}]},
          {"name": "o", "voices": [{"wave": "noise", "notes": "x . x"}]}]})",
  };
  for (const std::string& json : recipes) {
    std::string error, silentError;
    qf::ClipSet sound = ClipSynth::MakeAll(json, error);
    qf::ClipSet silence = ClipSynth::MakeAll(json, silentError, ClipSynth::kMaxTotalBytes, ClipSynth::Samples::Silence);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_TRUE(silentError.empty()) << silentError;
    ASSERT_EQ(sound.All().size(), silence.All().size());
    ASSERT_FALSE(sound.All().empty());
    for (const auto& [name, clip] : sound.All()) {
      SCOPED_TRACE(name);
      qf::ClipRef quiet = silence.Get(name);
      ASSERT_TRUE(quiet);
      EXPECT_EQ(quiet->Frames(), clip->samples.size());
      EXPECT_EQ(quiet->sampleRate, clip->sampleRate);
      EXPECT_TRUE(quiet->silent);
      EXPECT_TRUE(quiet->samples.empty());
      EXPECT_EQ(quiet->Playable(), nullptr);
    }
  }
}

// The coin as the mixer plays it, at the pitches a level runs through: never clipped, and
// shorter as it climbs. Written out as coin-pitch-N.wav.
TEST_F(AudioTest, CoinThroughTheMixerAtEveryPitch) {
  std::string error;
  qf::ClipSet clips = ClipSynth::MakeAll(ReadClipsFile(), error);
  ASSERT_TRUE(error.empty()) << error;
  qf::ClipRef coin = clips.Get("coin");
  ASSERT_TRUE(coin);
  qf::test::KeptFiles wavs("clips");
  for (float pitch : {1.0f, 1.4f, 2.0f, 3.0f}) {
    SCOPED_TRACE(pitch);
    qf::AudioSource& s = Source("coin");
    s.SetClip(coin);
    s.SetPitch(pitch);
    size_t from = heard.size();
    s.Play();
    Run(coin->Length() / pitch + 0.1);
    EXPECT_FALSE(s.IsPlaying());
    std::vector<float> out(heard.begin() + static_cast<long>(from), heard.end());
    WriteWav(wavs / ("coin-pitch-" + std::to_string(pitch).substr(0, 3) + ".wav"), ToPcm(out), audio.LoopbackRate());
    float peak = Peak(out);
    EXPECT_LT(peak, 1.0f);
    EXPECT_GT(peak, 0.5f);
    // Silent once the clip's sped-up length has passed.
    EXPECT_LT(Peak(out, static_cast<size_t>((coin->Length() / pitch + 0.02) * Rate())), 1e-3f);
    engine.Destroy(&s.Object());
    Run(1.0 / 60);
  }
}

// Each of the game's clips, silent and with its sound, side by side on the mixer as the game
// plays them (the coin at the pitches a level runs through, the tunes looping, a pause): the
// silent one is playing, paused or stopped in the same frames and at the same place, and the
// mixer hears nothing of it.
TEST_F(AudioTest, ASilentClipPlaysLoopsPausesAndEndsAsItsSoundDoes) {
  std::string error;
  qf::ClipSet sound = ClipSynth::MakeAll(ReadClipsFile(), error);
  ASSERT_TRUE(error.empty()) << error;
  qf::ClipSet silence =
      ClipSynth::MakeAll(ReadClipsFile(), error, ClipSynth::kMaxTotalBytes, ClipSynth::Samples::Silence);
  ASSERT_TRUE(error.empty()) << error;
  struct Case {
    std::string clip;
    float pitch;
    bool loop;
  };
  std::vector<Case> cases;
  for (const auto& [name, clip] : sound.All()) {
    const bool loop = name.starts_with("tune");
    cases.push_back({name, 1, loop});
    if (name == "coin") {
      for (float pitch : {1.4f, 2.0f, 3.0f}) cases.push_back({name, pitch, false});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip + " at pitch " + std::to_string(c.pitch));
    qf::AudioSource& heardOne = Source("sound");
    qf::AudioSource& silentOne = Source("silent");
    heardOne.SetClip(sound.Get(c.clip));
    silentOne.SetClip(silence.Get(c.clip));
    for (qf::AudioSource* s : {&heardOne, &silentOne}) {
      s->SetPitch(c.pitch);
      s->SetLoop(c.loop);
      s->SetVolume(s == &silentOne ? 1.0f : 0.0f);  // only the silent one could be heard
    }
    const double length = sound.Get(c.clip)->Length() / c.pitch;
    const int frames = static_cast<int>((c.loop ? 1.5 * length : length) * 60) + 10;
    size_t from = heard.size();
    heardOne.Play();
    silentOne.Play();
    int endedAt = -1;
    for (int f = 0; f < frames; ++f) {
      if (f == frames / 3) {  // a pause of half a second, on both
        heardOne.Pause();
        silentOne.Pause();
        Run(0.5);
        heardOne.Play();
        silentOne.Play();
      }
      Run(1.0 / 60);
      ASSERT_EQ(silentOne.IsPlaying(), heardOne.IsPlaying()) << "frame " << f;
      ASSERT_NEAR(silentOne.PlaybackTime(), heardOne.PlaybackTime(), 3.0 / Rate()) << "frame " << f;
      if (endedAt < 0 && !heardOne.IsPlaying()) endedAt = f;
    }
    if (c.loop) EXPECT_LT(endedAt, 0);
    else EXPECT_NEAR(endedAt, length * 60, 1.5);  // frames played, the pause not counted
    EXPECT_EQ(Peak(heard, from), 0.0f);
    engine.Destroy(&heardOne.Object());
    engine.Destroy(&silentOne.Object());
    Run(1.0 / 60);
  }
}

}  // namespace
}  // namespace audio_test
