// The clip cache and the worker that fills the game's clips in: real files in a scratch folder,
// the real synthesiser and the shipped recipes.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <sstream>

#include "content/AudioBuild.h"
#include "menus/AudioManager.h"
#include "platform/audio/ClipCache.h"
#include "platform/audio/ClipSynth.h"
#include "platform/audio/ClipWorker.h"
#include "progression/LevelsBar.h"
#include "progression/LevelsManager.h"
#include "tests/audio/AudioFixture.h"

using namespace game;  // the game's classes, under test

namespace audio_test {
namespace {

namespace fs = std::filesystem;
constexpr double kFrameSeconds = 1.0 / 60;
using qf::ClipCache;
using qf::ClipSynth;
using qf::ClipWorker;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Two short clips, a loop and a one-shot, cheap enough to make once per case.
constexpr const char* kSmall = R"({"sampleRate": 22050, "clips": [
  {"name": "beep", "bpm": 240, "voices": [{"wave": "square", "notes": "C5 E5 G5", "lowpass": 3000}]},
  {"name": "hum", "loop": true, "voices": [{"wave": "saw", "notes": "A2 - - -", "detune": 8, "gate": 1}]}]})";

std::vector<qf::ClipRecipe> Recipes(std::string_view json, int& rate) {
  std::vector<qf::ClipRecipe> out;
  std::string error;
  EXPECT_TRUE(ClipSynth::Parse(json, out, rate, error)) << error;
  return out;
}

class ClipCacheTest : public ::testing::Test {
 protected:
  ClipCacheTest() {
    qf::ProcessState::Reset();
    qf::Log::SetEcho(false);
    scratch = fs::temp_directory_path() / ("quadfit-clipcache-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    folder = (scratch / "clips").string();
    listener_ = qf::Trace::AddListener([this](std::string_view ev, const qf::Trace::Fields& f) {
      if (ev == "log" && f.value("level", "") == "error") errors.push_back(f.value("text", ""));
    });
  }
  ~ClipCacheTest() override {
    qf::Trace::RemoveListener(listener_);
    qf::Log::SetEcho(true);
    fs::remove_all(scratch);
  }

  // Runs a worker to its end and logs what it said; the clips' samples by name.
  std::map<std::string, std::vector<int16_t>> RunWorker(std::string_view json, const std::string& where) {
    ClipWorker worker(json, ClipCache(where));
    worker.Wait();
    worker.Update();
    EXPECT_TRUE(worker.Done());
    fromCache = worker.FromCache();
    synthesised = worker.Synthesised();
    std::map<std::string, std::vector<int16_t>> out;
    for (const auto& [name, clip] : worker.Clips().All()) {
      const std::vector<int16_t>* samples = clip->Playable();
      EXPECT_TRUE(samples) << name;
      if (samples) out[name] = *samples;
    }
    return out;
  }

  static std::map<std::string, std::vector<int16_t>> Synthesised(std::string_view json) {
    std::string error;
    std::map<std::string, std::vector<int16_t>> out;
    const qf::ClipSet set = ClipSynth::MakeAll(json, error);
    for (const auto& [name, clip] : set.All()) out[name] = clip->samples;
    EXPECT_TRUE(error.empty()) << error;
    return out;
  }

  fs::path scratch;
  std::string folder;
  std::vector<std::string> errors;
  int fromCache = 0, synthesised = 0;  // by the last RunWorker

 private:
  int listener_ = 0;
};

// The shipped clips: the first start synthesises and stores them, the next reads every one back,
// and both give exactly the samples the synthesiser makes.
TEST_F(ClipCacheTest, ShippedClipsComeBackFromTheCacheAsSynthesised) {
  const std::string json = ReadText(QUADFIT_CLIPS_FILE);
  const auto expected = Synthesised(json);
  ASSERT_GE(expected.size(), 5u);

  const int count = static_cast<int>(expected.size());
  EXPECT_EQ(RunWorker(json, folder), expected);
  EXPECT_EQ(fromCache, 0);
  EXPECT_EQ(synthesised, count);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(folder)) files += e.path().extension() == ".clip";
  EXPECT_EQ(files, expected.size());

  EXPECT_EQ(RunWorker(json, folder), expected);
  EXPECT_EQ(fromCache, count);
  EXPECT_EQ(synthesised, 0);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// Anything the synthesiser renders from changes the key: the old file is never served. The
// name only labels the sound, so a renamed clip still finds its samples.
TEST_F(ClipCacheTest, AChangedRecipeMisses) {
  int rate = 0;
  const qf::ClipRecipe original = Recipes(kSmall, rate)[0];
  const ClipCache cache(folder);
  std::string problem;
  ASSERT_TRUE(cache.Write(original, rate, ClipSynth::Render(original, rate), problem)) << problem;

  struct Case {
    const char* change;
    std::function<void(qf::ClipRecipe&, int&)> apply;
    bool hits;
  };
  const Case cases[] = {
      {"nothing", [](qf::ClipRecipe&, int&) {}, true},
      {"the name", [](qf::ClipRecipe& r, int&) { r.name = "other"; }, true},
      {"the tempo", [](qf::ClipRecipe& r, int&) { r.bpm += 1; }, false},
      {"the peak", [](qf::ClipRecipe& r, int&) { r.peakDb -= 1; }, false},
      {"the transposition", [](qf::ClipRecipe& r, int&) { r.transpose = 2; }, false},
      {"looping", [](qf::ClipRecipe& r, int&) { r.loop = true; }, false},
      {"a note's pitch", [](qf::ClipRecipe& r, int&) { r.voices[0].notes[1].keys[0] += 1; }, false},
      {"a voice's wave", [](qf::ClipRecipe& r, int&) { r.voices[0].wave = qf::VoiceRecipe::Wave::Saw; }, false},
      {"a voice's filter", [](qf::ClipRecipe& r, int&) { r.voices[0].lowpass = 2000; }, false},
      {"a voice's release", [](qf::ClipRecipe& r, int&) { r.voices[0].release += 0.01f; }, false},
      {"the sample rate", [](qf::ClipRecipe&, int& rt) { rt = 44100; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    qf::ClipRecipe changed = original;
    int changedRate = rate;
    c.apply(changed, changedRate);
    std::vector<int16_t> samples;
    EXPECT_EQ(cache.Read(changed, changedRate, samples, problem),
              c.hits ? ClipCache::Found::Hit : ClipCache::Found::Missing);
    if (c.hits) {
      EXPECT_EQ(samples, ClipSynth::Render(original, rate));
    }
  }
}

// A damaged or foreign file is reported and skipped, never played; the worker then makes the
// clip again, rewrites the file, and the next read finds it whole.
TEST_F(ClipCacheTest, BadFilesAreIgnoredAndRewritten) {
  int rate = 0;
  const qf::ClipRecipe recipe = Recipes(kSmall, rate)[0];
  const ClipCache cache(folder);
  const std::vector<int16_t> good = ClipSynth::Render(recipe, rate);
  const std::string path = cache.PathFor(recipe, rate);
  const auto expected = Synthesised(kSmall);

  auto patch = [](std::string& bytes, size_t at, std::string_view with) { bytes.replace(at, with.size(), with); };
  struct Case {
    const char* damage;
    std::function<void(std::string&)> apply;
    const char* says;
  };
  const Case cases[] = {
      {"empty", [](std::string& b) { b.clear(); }, "shorter than its header"},
      {"cut inside the header", [](std::string& b) { b.resize(20); }, "shorter than its header"},
      {"cut inside the samples", [](std::string& b) { b.resize(b.size() - 7); }, "size does not match"},
      {"a byte too many", [](std::string& b) { b.push_back('x'); }, "size does not match"},
      {"a sample changed", [](std::string& b) { b[b.size() / 2] ^= 0x40; }, "checksum"},
      {"another kind of file", [&](std::string& b) { patch(b, 0, "RIFF"); }, "not a clip cache file"},
      {"an older format", [&](std::string& b) { patch(b, 8, std::string("\x00\x00\x00\x00", 4)); }, "another version"},
      {"another synthesiser", [&](std::string& b) { patch(b, 12, std::string("\xff\x00\x00\x00", 4)); },
       "another version"},
      {"another recipe's key", [&](std::string& b) { b[16] ^= 1; }, "another recipe"},
      {"another rate", [&](std::string& b) { patch(b, 24, std::string("\x44\xac\x00\x00", 4)); }, "sample rate"},
      {"a huge sample count", [&](std::string& b) { patch(b, 28, std::string("\xff\xff\xff\x7f", 4)); },
       "samples, not"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    std::string problem;
    ASSERT_TRUE(cache.Write(recipe, rate, good, problem)) << problem;
    std::string bytes = ReadText(path);
    c.apply(bytes);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    std::vector<int16_t> samples;
    EXPECT_EQ(cache.Read(recipe, rate, samples, problem), ClipCache::Found::Unusable);
    EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    EXPECT_TRUE(samples.empty());

    errors.clear();
    EXPECT_EQ(RunWorker(kSmall, folder), expected);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("the cached clip beep is unusable"), std::string::npos) << errors[0];
    EXPECT_EQ(cache.Read(recipe, rate, samples, problem), ClipCache::Found::Hit);
    EXPECT_EQ(samples, good);
  }
}

// The cache trusts ClipSynth::kVersion to change with the sound: a synthesiser that renders
// differently under the same version would have players hear the old clips. Every wave, the
// filter, detune, bend, chords and a loop's wrap, rendered and summed.
TEST(ClipSynthVersion, TheSoundChangesOnlyWithTheVersion) {
  constexpr const char* kEvery = R"({"sampleRate": 22050, "clips": [
    {"name": "a", "bpm": 200, "voices": [{"wave": "sine", "notes": "C4 E4+G4 -", "bend": 2},
                                          {"wave": "triangle", "notes": "(A3 .)*2", "detune": 12}]},
    {"name": "b", "loop": true, "transpose": -3, "voices": [{"wave": "square", "notes": "C3 - D3 .", "duty": 0.3,
                                          "release": 0.4, "lowpass": 1500}, {"wave": "noise", "notes": "x . x x"}]},
    {"name": "c", "peakDb": -9, "voices": [{"wave": "saw", "notes": "F#2 Bb2", "gate": 0.5, "attack": 0.02}]}]})";
  std::string error;
  const qf::ClipSet set = ClipSynth::MakeAll(kEvery, error);
  ASSERT_TRUE(error.empty()) << error;
  uint64_t sum = 0xcbf29ce484222325ull;
  for (const auto& [name, clip] : set.All()) {
    for (int16_t v : clip->samples) {
      sum = (sum ^ static_cast<uint16_t>(v)) * 0x100000001b3ull;
    }
  }
  // When this fails on purpose: raise ClipSynth::kVersion and write both new figures here.
  EXPECT_EQ(ClipSynth::kVersion, 1u);
  EXPECT_EQ(sum, 0x34680294be1244cbull) << std::hex << "the synthesiser's sound is now 0x" << sum;
}

// A cache folder that cannot be made (its parent is a file) is said once; every clip still comes.
TEST_F(ClipCacheTest, AnUnwritableFolderIsLoggedOnceAndTheClipsStillCome) {
  fs::create_directories(scratch);
  std::ofstream(scratch / "file") << "not a folder";
  EXPECT_EQ(RunWorker(kSmall, (scratch / "file" / "clips").string()), Synthesised(kSmall));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("cannot keep the clips in the cache"), std::string::npos) << errors[0];
}

// The folder is held to its bound by dropping files of recipes no longer used, oldest first.
TEST_F(ClipCacheTest, TrimDropsOldUnusedFilesPastTheBound) {
  fs::create_directories(folder);
  const uintmax_t piece = ClipCache::kMaxBytes / 4;
  auto make = [&](const std::string& name, int hoursOld) {
    const fs::path p = fs::path(folder) / name;
    std::ofstream(p).close();
    fs::resize_file(p, piece);
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(hoursOld));
    return p;
  };
  const fs::path kept = make("00000000000000aa.clip", 9);  // in use, however old
  const fs::path oldest = make("00000000000000b1.clip", 8);
  const fs::path older = make("00000000000000b2.clip", 7);
  const fs::path newer = make("00000000000000b3.clip", 1);
  const fs::path newest = make("00000000000000b4.clip", 0);
  const fs::path stale = make("00000000000000aa.clip.1-0.tmp", 2);
  const fs::path foreign = make("notes.txt", 9);
  ClipCache(folder).Trim({0xaa});
  for (const auto& [p, stays] : std::vector<std::pair<fs::path, bool>>{{kept, true},
                                                                       {oldest, false},
                                                                       {older, true},
                                                                       {newer, true},
                                                                       {newest, true},
                                                                       {stale, false},
                                                                       {foreign, true}}) {
    EXPECT_EQ(fs::exists(p), stays) << p;
  }
}

// The game's clips are usable before any sample is made: a gated worker holds them back while
// sources play, loop, pause and end on silence of the right length; once the samples arrive,
// every source carries on with the sound from where it was.
TEST_F(AudioTest, ClipsPlayBeforeTheirSamplesAreMade) {
  const std::string json = ReadText(QUADFIT_CLIPS_FILE);
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  ClipWorker worker(json, ClipCache(), [gate] { gate.wait(); });
  engine.AddSystem(&worker);
  // Whatever fails below, the worker is let go and leaves the engine before either goes.
  struct Release {
    std::promise<void>& open;
    qf::Engine& engine;
    ClipWorker& worker;
    bool opened = false;
    void Open() {
      if (!opened) open.set_value();
      opened = true;
    }
    ~Release() {
      Open();
      engine.RemoveSystem(&worker);
    }
  } release{open, engine, worker};
  const qf::ClipSet& clips = worker.Clips();
  std::string error;
  const qf::ClipSet made = ClipSynth::MakeAll(json, error);
  ASSERT_EQ(clips.All().size(), made.All().size());
  for (const auto& [name, clip] : clips.All()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(clip->Frames(), made.Get(name)->samples.size());
    EXPECT_EQ(clip->Playable(), nullptr);
  }

  qf::AudioSource& music = Source("music");
  music.SetClip(clips.Get("tune0"));
  music.SetLoop(true);
  qf::AudioSource& coin = Source("coin");
  coin.SetClip(clips.Get("coin"));
  qf::AudioSource& held = Source("held");
  held.SetClip(clips.Get("tune1"));
  music.Play();
  coin.Play();
  held.Play();
  EXPECT_EQ(sounds.size(), 3u);
  const double coinLength = clips.Get("coin")->Length();
  Run(0.25);
  held.Pause();
  Run(coinLength + 0.1);
  const double elapsed = 0.25 + std::lround((coinLength + 0.1) * 60) / 60.0;
  EXPECT_TRUE(music.IsPlaying());
  EXPECT_NEAR(music.PlaybackTime(), elapsed, 2 * kFrameSeconds);
  EXPECT_FALSE(coin.IsPlaying());  // ended after its own length, as the sound will
  EXPECT_TRUE(held.IsPaused());
  EXPECT_FALSE(worker.Done());
  EXPECT_LT(Peak(heard), 1e-6f);

  release.Open();
  worker.Wait();
  const size_t before = heard.size();
  Run(kFrameSeconds);
  EXPECT_TRUE(music.IsPlaying());
  EXPECT_NEAR(music.PlaybackTime(), elapsed + kFrameSeconds, 2 * kFrameSeconds);
  EXPECT_TRUE(held.IsPaused());
  EXPECT_NEAR(held.PlaybackTime(), 0.25, 2 * kFrameSeconds);
  EXPECT_GT(Peak(heard, before), 0.01f);  // the tune, from where it had got to
  held.Play();
  Run(0.2);
  EXPECT_TRUE(held.IsPlaying());
  EXPECT_NEAR(held.PlaybackTime(), 0.45, 2 * kFrameSeconds);
  coin.Play();
  Run(kFrameSeconds);
  EXPECT_TRUE(coin.IsPlaying());
  EXPECT_EQ(sounds.size(), 5u);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// The game's own sound, built by the shipped builder on clips still being made: the music starts,
// is held and let go as over a pause, effects play, and nothing waits; then the tune is heard.
TEST_F(AudioTest, TheGamesSoundRunsOnClipsStillBeingMade) {
  const std::string json = ReadText(QUADFIT_CLIPS_FILE);
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  ClipWorker worker(json, ClipCache(), [gate] { gate.wait(); });
  // Let go at the latest when the test ends, before the worker is waited for.
  struct Release {
    explicit Release(std::promise<void>& p) : open(p) {}
    ~Release() { open.set_value(); }
    std::promise<void>& open;
  };
  std::optional<Release> release;
  release.emplace(open);
  AudioManager* audio = nullptr;
  engine.RegisterScene("Game", [&](qf::Engine& e) {
    qf::SceneObject& controller = e.CreateObject("GameController");
    audio = &BuildAudio(e, controller, worker.Clips());
  });
  engine.LoadSceneNow("Game");
  store.SetInt("musicAllowed", 1);
  Run(kFrameSeconds);
  audio->PlayMusic();
  Run(0.5);
  EXPECT_TRUE(audio->music->IsPlaying());
  audio->HoldMusic(true);
  EXPECT_TRUE(audio->music->IsPaused());
  audio->HoldMusic(false);
  audio->PlayCoinSound();
  audio->ButtonClicked();
  Run(0.2);
  EXPECT_TRUE(audio->music->IsPlaying());
  EXPECT_EQ(sounds.size(), 4u);  // music, its resume, coin, click
  EXPECT_LT(Peak(heard), 1e-6f);
  EXPECT_FALSE(worker.Done());

  release.reset();
  worker.Wait();
  const size_t before = heard.size();
  Run(0.1);
  EXPECT_TRUE(audio->music->IsPlaying());
  EXPECT_NEAR(audio->music->PlaybackTime(), 0.8, 3 * kFrameSeconds);
  EXPECT_GT(Peak(heard, before), 0.01f);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace
}  // namespace audio_test
