// The game's sound components on real sources: the level-music fade, the tune for each level, the
// coin's climb over a level, the effects, and the two toggles with the stored "musicAllowed".

#include "content/AudioBuild.h"
#include "content/RunWiring.h"
#include "menus/AudioManager.h"
#include "menus/MusicButton.h"
#include "menus/VolumeButton.h"
#include "platform/audio/ClipSynth.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "progression/LevelsBar.h"
#include "progression/LevelsManager.h"
#include "run/RunEvents.h"
#include "tests/audio/AudioFixture.h"

using namespace game;  // the game's classes, under test

namespace audio_test {
namespace {

constexpr double kStep = 0.02;  // one fixed step a frame
const qf::Color kWhite{1, 1, 1, 1};
const qf::Color kGrey{0.5f, 0.5f, 0.5f, 1};

bool SameColor(qf::Color a, qf::Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// The controller object with its levels manager and the game's sound built on it (the three
// sources on objects of their own), and the two toggles (each with its strike-through line as
// first child).
class SoundTest : public AudioTest {
 protected:
  SoundTest() {
    for (int i = 0; i < 3; ++i) tunes.push_back(Tone("tune" + std::to_string(i), 2.0, 330 + 110 * i, 0.5));
    engine.RegisterScene("Game", [this](qf::Engine&) { Build(); });
    engine.LoadSceneNow("Game");
    Run(kStep);  // start-ups
  }

  // The shipped sound builder over the test's tones, whose lengths the cases measure by.
  void Build() {
    qf::SceneObject& controller = engine.CreateObject("GameController");
    controller.SetTag("GameController");
    levels = &controller.AddComponent<LevelsManager>();
    levels->levelsBar = &engine.CreateObject("LevelsBar").AddComponent<LevelsBar>();
    qf::ClipSet clips;
    for (const qf::ClipRef& tune : tunes) clips.Add(tune);
    for (const qf::ClipRef& clip : {coinClip, gameOver, Tone("menueSwitch", 0.1), Tone("buttonClick", 0.1),
                                    Tone("closeClick", 0.1), Tone("levelFinished", 0.5)}) {
      clips.Add(clip);
    }
    manager = &BuildAudio(engine, controller, clips);
    WireRun({.levels = levels, .audio = manager}, levels->run);
    qf::SceneObject& musicToggle = Toggle("MusicButton");
    qf::SceneObject& volumeToggle = Toggle("VolumeButton");
    BuildSoundToggles(*manager, musicToggle, volumeToggle);
    musicButton = musicToggle.GetComponent<MusicButton>();
    volumeButton = volumeToggle.GetComponent<VolumeButton>();
  }

  qf::SceneObject& Toggle(std::string name) {
    qf::SceneObject& o = engine.CreateObject(name);
    o.AddComponent<qf::Image>();
    o.AddComponent<qf::Button>();
    engine.CreateObject(name + "Line", &o).AddComponent<qf::Image>();
    return o;
  }
  qf::Image& ImageOf(qf::Component* c) { return *c->Object().GetComponent<qf::Image>(); }
  qf::Image& LineOf(qf::Component* c) { return *c->Object().Child(0).GetComponent<qf::Image>(); }
  qf::AudioSource& Music() { return *manager->music; }

  // Fixed steps (one a frame) until `done`, at most `limit`; how many ran.
  template <class Done>
  int StepsUntil(Done done, int limit = 200) {
    int n = 0;
    while (!done() && n < limit) {
      Run(kStep, kStep);
      ++n;
    }
    return n;
  }
  int SoundsFrom(const std::string& source) const {
    return static_cast<int>(std::count_if(sounds.begin(), sounds.end(), [&](auto& f) { return f["source"] == source; }));
  }

  std::vector<qf::ClipRef> tunes;
  qf::ClipRef coinClip = Tone("coin", 0.3, 990);
  qf::ClipRef gameOver = Tone("gameOver", 1.0, 200);
  LevelsManager* levels = nullptr;
  AudioManager* manager = nullptr;
  MusicButton* musicButton = nullptr;
  VolumeButton* volumeButton = nullptr;
};

TEST_F(SoundTest, StartUpSetsTheMusicVolumeAndSharesTheLevelsRun) {
  EXPECT_FLOAT_EQ(Music().Volume(), 0.7f);
  EXPECT_EQ(manager->run, levels->run);
}

// 0.7 s down and 0.7 s up in 0.02 s steps; the new tune starts at the bottom.
TEST_F(SoundTest, FadeTakesSevenTenthsOfASecondEachWay) {
  qf::SettingsStore::Current().SetInt("musicAllowed", 1);
  musicButton->SetActive(true);  // the menu's tune starts
  int menuStarts = SoundsFrom("music");
  manager->PlayNewLevelMusic();
  std::vector<float> volumes;
  int down = StepsUntil([&] {
    volumes.push_back(Music().Volume());
    return SoundsFrom("music") > menuStarts;
  });
  EXPECT_EQ(down, 35);
  EXPECT_NEAR(volumes[1], 0.68f, 1e-5);
  EXPECT_NEAR(volumes[18], 0.34f, 1e-5);
  EXPECT_NEAR(Music().Volume(), 0, 1e-4);
  EXPECT_TRUE(Music().IsPlaying());
  int up = StepsUntil([&] { return manager->TaskCount() == 0; });
  EXPECT_EQ(up, 35);
  EXPECT_NEAR(Music().Volume(), 0.7f, 1e-4);
  Run(1.0, kStep);
  EXPECT_NEAR(Music().Volume(), 0.7f, 1e-4);
}

// Two fades at once both pull the same volume: it drops twice as fast.
TEST_F(SoundTest, OverlappingFadesShareTheVolume) {
  manager->PlayNewLevelMusic();
  manager->PlayNewLevelMusic();
  Run(10 * kStep, kStep);
  EXPECT_NEAR(Music().Volume(), 0.3f, 1e-4);
  StepsUntil([&] { return manager->TaskCount() == 0; });
  EXPECT_GE(Music().Volume(), 0.7f - 1e-4);
  EXPECT_LE(Music().Volume(), 0.7f + 2 * kStep);
}

TEST_F(SoundTest, LevelIndexPicksTheTuneModuloTheList) {
  struct Case { int level; int tune; };
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 0}, Case{4, 1}, Case{6, 0}, Case{11, 2}}) {
    SCOPED_TRACE(c.level);
    LevelsManager::SetCurrentLevelIndex(c.level);
    manager->PlayNewLevelMusic();
    Run(1.5, kStep);  // the whole fade: a fade still rising would hold the next one's volume up
    EXPECT_EQ(Music().Clip(), tunes[static_cast<size_t>(c.tune)]);
  }
}

// The index is read at the bottom of the fade, so a level completed meanwhile plays its new tune.
TEST_F(SoundTest, TuneFollowsTheLevelReachedDuringTheFade) {
  manager->PlayNewLevelMusic();
  Run(0.3, kStep);
  LevelsManager::SetCurrentLevelIndex(1);
  Run(0.5, kStep);
  EXPECT_EQ(Music().Clip(), tunes[1]);
}

// The k-th of n walls plays at 1 + 2k/n; the wall that completes the level plays at 1.
TEST_F(SoundTest, CoinPitchClimbsOverTheLevel) {
  for (int level : {0, 2}) {
    SCOPED_TRACE(level);
    LevelsManager::SetCurrentLevelIndex(level);
    int n = levels->GetCurrentLevel().wallsCount;
    for (int k = 1; k <= n; ++k) {
      sounds.clear();
      qf::Emit(WallPassed{k, 0});
      engine.Events().Flush();
      float expected = k < n ? 1.0f + 2.0f * k / n : 1.0f;
      EXPECT_FLOAT_EQ(manager->coin->Pitch(), expected) << k;
      // The completing pass also plays the level-finished sound and starts the next tune.
      std::vector<nlohmann::json> coins;
      for (auto& s : sounds) {
        if (s["source"] == "coin") coins.push_back(s);
      }
      ASSERT_EQ(coins.size(), 1u);
      EXPECT_NEAR(coins[0]["pitch"].get<double>(), expected, 1e-4);
      bool finished = std::any_of(sounds.begin(), sounds.end(), [](auto& f) { return f["clip"] == "levelFinished"; });
      EXPECT_EQ(finished, k == n) << k;
      Run(kStep, kStep);
      EXPECT_TRUE(manager->coin->IsPlaying());
    }
    EXPECT_EQ(LevelsManager::CurrentLevelIndex(), level + 1);
  }
}

// Each effect replaces whatever plays on `sound`.
TEST_F(SoundTest, EffectsPlayTheirClipOnTheSoundSource) {
  struct Case { void (*call)(AudioManager&); const char* clip; };
  const Case cases[] = {{[](AudioManager& a) { a.MenueSwitched(); }, "menueSwitch"},
                        {[](AudioManager& a) { a.ButtonClicked(); }, "buttonClick"},
                        {[](AudioManager& a) { a.CloseClicked(); }, "closeClick"},
                        {[](AudioManager& a) { a.PlayLevelFinishSound(); }, "levelFinished"},
                        {[](AudioManager& a) { a.OnPassWrongWall(); }, "gameOver"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    manager->PlayLevelFinishSound();  // something long to cut off
    Run(kStep, kStep);
    sounds.clear();
    c.call(*manager);
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0]["source"], "sound");
    EXPECT_EQ(sounds[0]["clip"], c.clip);
    EXPECT_EQ(manager->sound->Clip()->name, c.clip);
    Run(kStep, kStep);
    EXPECT_TRUE(manager->sound->IsPlaying());
    EXPECT_LT(manager->sound->PlaybackTime(), 0.05);
  }
}

// A wrong wall stops the music; the revive's fade starts the same level's tune from its start.
TEST_F(SoundTest, WrongWallStopsTheMusicAndTheReviveRestartsTheSameTune) {
  qf::SettingsStore::Current().SetInt("musicAllowed", 1);
  musicButton->SetActive(true);
  LevelsManager::SetCurrentLevelIndex(4);
  manager->PlayNewLevelMusic();
  Run(1.5, kStep);
  ASSERT_TRUE(Music().IsPlaying());
  manager->OnPassWrongWall();
  EXPECT_FALSE(manager->musicIsPlaying);
  EXPECT_FALSE(Music().IsPlaying());
  EXPECT_FALSE(Music().IsPaused());
  EXPECT_TRUE(manager->sound->IsPlaying());
  manager->PlayNewLevelMusic();
  Run(0.8, kStep);
  EXPECT_EQ(Music().Clip(), tunes[1]);
  EXPECT_TRUE(Music().IsPlaying());
  EXPECT_LT(Music().PlaybackTime(), 0.15);
}

TEST_F(SoundTest, PlayMusicAsksTheStoredSetting) {
  Music().Object().SetActive(true);  // the toggle switched it off at start-up
  manager->PlayNewLevelMusic();
  Run(1.5, kStep);
  Music().Stop();
  manager->PlayMusic();  // not allowed: flag only
  EXPECT_TRUE(manager->musicIsPlaying);
  EXPECT_FALSE(Music().IsPlaying());
  AudioManager::SetMusicAllowed(true);
  manager->PlayMusic();
  EXPECT_TRUE(Music().IsPlaying());
  manager->PauseMusic();
  EXPECT_FALSE(manager->musicIsPlaying);
  EXPECT_TRUE(Music().IsPaused());
}

// A pause holds the tune where it was and lets it go on from there; a tune that was silent stays
// silent; the effects are cut short; the player's music setting is not touched.
TEST_F(SoundTest, HeldMusicGoesOnFromWhereItStoodAndEffectsStop) {
  qf::SettingsStore::Current().SetInt("musicAllowed", 1);
  musicButton->SetActive(true);
  Run(0.5, kStep);
  ASSERT_TRUE(Music().IsPlaying());
  manager->PlayCoinSound();
  manager->ButtonClicked();
  manager->HoldMusic(true);
  manager->StopEffects();
  EXPECT_TRUE(Music().IsPaused());
  EXPECT_FALSE(manager->sound->IsPlaying());
  EXPECT_FALSE(manager->coin->IsPlaying());
  const double at = Music().PlaybackTime();
  Run(1.0, kStep);
  EXPECT_TRUE(Music().IsPaused());
  EXPECT_NEAR(Music().PlaybackTime(), at, 1e-3);
  manager->HoldMusic(true);  // a second hold changes nothing: one release lets it go
  manager->HoldMusic(false);
  EXPECT_TRUE(Music().IsPlaying());
  EXPECT_TRUE(manager->musicIsPlaying);
  EXPECT_TRUE(AudioManager::MusicAllowed());
  Run(0.2, kStep);
  EXPECT_NEAR(Music().PlaybackTime(), at + 0.2, 0.05);

  Music().Stop();
  manager->HoldMusic(true);
  manager->HoldMusic(false);
  EXPECT_FALSE(Music().IsPlaying());
}

TEST_F(SoundTest, StoredValueReadsAsAllowedWhenNonZero) {
  EXPECT_FALSE(AudioManager::MusicAllowed());  // absent
  struct Case { int stored; bool allowed; };
  for (Case c : {Case{0, false}, Case{1, true}, Case{5, true}, Case{-1, true}}) {
    store.SetInt("musicAllowed", c.stored);
    EXPECT_EQ(AudioManager::MusicAllowed(), c.allowed) << c.stored;
  }
  AudioManager::SetMusicAllowed(true);
  EXPECT_EQ(store.GetInt("musicAllowed"), 1);
  AudioManager::SetMusicAllowed(false);
  EXPECT_EQ(store.GetInt("musicAllowed"), 0);
}

// A fresh install starts with music off, shown so, and stored as 0. The run's fade still starts
// the tune, but its inactive object keeps it silent until the player switches it on.
TEST_F(SoundTest, FreshInstallStartsWithMusicOffUntilSwitchedOn) {
  EXPECT_FALSE(musicButton->GetActive());
  EXPECT_TRUE(store.HasKey("musicAllowed"));
  EXPECT_EQ(store.GetInt("musicAllowed"), 0);
  EXPECT_FALSE(Music().Object().ActiveSelf());
  EXPECT_TRUE(LineOf(musicButton).Object().ActiveSelf());
  EXPECT_TRUE(SameColor(ImageOf(musicButton).color, kGrey));

  manager->PlayNewLevelMusic();
  Run(1.5, kStep);
  EXPECT_FALSE(Music().IsPlaying());
  EXPECT_EQ(SoundsFrom("music"), 0);
  EXPECT_LT(Peak(heard), 1e-4f);

  musicButton->Object().GetComponent<qf::Button>()->Click();
  EXPECT_TRUE(musicButton->GetActive());
  EXPECT_EQ(store.GetInt("musicAllowed"), 1);
  EXPECT_TRUE(Music().Object().ActiveSelf());
  EXPECT_FALSE(LineOf(musicButton).Object().ActiveSelf());
  EXPECT_TRUE(SameColor(ImageOf(musicButton).color, kWhite));
  EXPECT_TRUE(manager->musicIsPlaying);
  size_t from = heard.size();
  Run(0.2, kStep);
  EXPECT_TRUE(Music().IsPlaying());
  EXPECT_NEAR(Peak(heard, from), 0.5f * 0.7f, 0.02f);

  musicButton->Object().GetComponent<qf::Button>()->Click();
  EXPECT_FALSE(musicButton->GetActive());
  EXPECT_EQ(store.GetInt("musicAllowed"), 0);
  EXPECT_FALSE(Music().Object().ActiveSelf());
  EXPECT_FALSE(manager->musicIsPlaying);
  EXPECT_FALSE(Music().IsPlaying());
  from = heard.size();
  Run(0.2, kStep);
  EXPECT_LT(Peak(heard, from), 1e-4f);
}

TEST_F(SoundTest, StoredMusicOnIsShownAndPlayedAfterAReload) {
  AudioManager::SetMusicAllowed(true);
  engine.LoadSceneNow("Game");
  Run(kStep, kStep);
  EXPECT_TRUE(musicButton->GetActive());
  EXPECT_TRUE(manager->musicIsPlaying);
  EXPECT_TRUE(Music().Object().ActiveSelf());
  EXPECT_TRUE(SameColor(ImageOf(musicButton).color, kWhite));
  EXPECT_FALSE(LineOf(musicButton).Object().ActiveSelf());
}

// The menu has music too: the stored level's tune, from the scene's start when music is on, or
// from the moment the player switches it on, before any run has faded a tune in.
TEST_F(SoundTest, TheMenuPlaysTheStoredLevelsTune) {
  LevelsManager::SetCurrentLevelIndex(4);
  for (bool storedOn : {true, false}) {
    AudioManager::SetMusicAllowed(storedOn);
    sounds.clear();
    engine.LoadSceneNow("Game");
    Run(kStep, kStep);
    EXPECT_EQ(SoundsFrom("music"), storedOn ? 1 : 0);
    if (!storedOn) musicButton->Object().GetComponent<qf::Button>()->Click();
    Run(kStep, kStep);
    EXPECT_TRUE(Music().IsPlaying()) << storedOn;
    ASSERT_EQ(SoundsFrom("music"), 1) << storedOn;
    EXPECT_EQ(sounds.back()["clip"], "tune1");  // level index 4 of three tunes
  }
}

// Switched off, the effect sources' objects are inactive and nothing is heard; the state is not
// stored, so a reload starts on again with the objects as the scene has them.
TEST_F(SoundTest, SoundToggleSilencesEffectsUntilTheSceneReloads) {
  EXPECT_TRUE(volumeButton->GetActive());
  volumeButton->Object().GetComponent<qf::Button>()->Click();
  EXPECT_FALSE(volumeButton->GetActive());
  EXPECT_FALSE(manager->sound->Object().ActiveSelf());
  EXPECT_FALSE(manager->coin->Object().ActiveSelf());
  EXPECT_TRUE(LineOf(volumeButton).Object().ActiveSelf());
  EXPECT_TRUE(SameColor(ImageOf(volumeButton).color, kGrey));
  EXPECT_FALSE(store.HasKey("musicAllowed") && store.GetInt("musicAllowed") != 0);

  sounds.clear();
  size_t from = heard.size();
  manager->ButtonClicked();
  manager->PlayCoinSound();
  manager->OnPassWrongWall();
  Run(0.3, kStep);
  EXPECT_EQ(SoundsFrom("sound") + SoundsFrom("coin"), 0);
  EXPECT_LT(Peak(heard, from), 1e-4f);

  engine.LoadSceneNow("Game");
  Run(kStep, kStep);
  EXPECT_TRUE(volumeButton->GetActive());
  EXPECT_TRUE(manager->sound->Object().ActiveSelf());
  EXPECT_TRUE(manager->coin->Object().ActiveSelf());
  manager->PlayCoinSound();
  EXPECT_EQ(SoundsFrom("coin"), 1);

  volumeButton->Object().GetComponent<qf::Button>()->Click();
  volumeButton->Object().GetComponent<qf::Button>()->Click();
  EXPECT_TRUE(volumeButton->GetActive());
  EXPECT_TRUE(manager->sound->Object().ActiveSelf());
  EXPECT_FALSE(LineOf(volumeButton).Object().ActiveSelf());
  EXPECT_TRUE(SameColor(ImageOf(volumeButton).color, kWhite));
}

}  // namespace
}  // namespace audio_test
