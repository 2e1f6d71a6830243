#include "menus/AudioManager.h"

#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/SceneObject.h"
#include "platform/store/SettingsStore.h"
#include "progression/LevelsManager.h"

namespace game {

namespace {
// Fixed steps of 0.02 do not add up to exactly 0.7 in floats; without this slack each half of the
// fade would take one step more than its 0.7 s.
constexpr float kVolumeSlack = 1e-4f;
}  // namespace

bool AudioManager::MusicAllowed() { return qf::SettingsStore::Current().GetInt("musicAllowed") != 0; }

void AudioManager::SetMusicAllowed(bool allowed) { qf::SettingsStore::Current().SetInt("musicAllowed", allowed ? 1 : 0); }

void AudioManager::OnStart() {
  if (qf::AudioSource* m = music.Get()) {
    m->SetVolume(musicVolume);
    m->SetLoop(true);  // the tunes are written to loop seamlessly
    // The menu plays the current level's tune too (the music toggle starts it); the first
    // level-music fade would be too late for it.
    GiveMusicItsTune();
  }
}

void AudioManager::GiveMusicItsTune() {
  qf::AudioSource* m = music.Get();
  if (!m || m->Clip() || levelsMusics.empty()) return;
  m->SetClip(levelsMusics[static_cast<size_t>(LevelsManager::CurrentLevelIndex()) % levelsMusics.size()]);
}

void AudioManager::PlayNewLevelMusic() { StartTask(ChangeMusic()); }

qf::FrameTask AudioManager::ChangeMusic() {
  co_await qf::NextFixedStep();
  for (;;) {
    qf::AudioSource* m = music.Get();
    if (!m) co_return;
    m->SetVolume(m->Volume() - GetEngine().FixedDeltaTime());
    if (m->Volume() <= kVolumeSlack) break;
    co_await qf::NextFixedStep();
  }
  if (qf::AudioSource* m = music.Get()) {
    // Read now, not when the fade began: a completed level has raised it by this time.
    int index = LevelsManager::CurrentLevelIndex();
    if (levelsMusics.empty()) {
      qf::Log::Error("AudioManager: no level tunes");
    } else {
      m->SetClip(levelsMusics[static_cast<size_t>(index) % levelsMusics.size()]);
      // Whatever MusicAllowed says: switched-off music is silent because its object is inactive.
      m->Play();
    }
  }
  for (;;) {
    co_await qf::NextFixedStep();
    qf::AudioSource* m = music.Get();
    if (!m) co_return;
    m->SetVolume(m->Volume() + GetEngine().FixedDeltaTime());
    // A volume above 1 cannot be reached (the mixer's limit), so stop there too.
    if (m->Volume() >= musicVolume - kVolumeSlack || m->Volume() >= 1.0f) break;
  }
}

void AudioManager::PlayEffect(const qf::ClipRef& clip) {
  qf::AudioSource* s = sound.Get();
  if (!s || !clip) return;
  s->SetClip(clip);
  s->Play();
}

void AudioManager::MenueSwitched() { PlayEffect(menueSwitch); }
void AudioManager::CloseClicked() { PlayEffect(closeClick); }
void AudioManager::ButtonClicked() { PlayEffect(buttonClick); }
void AudioManager::PlayLevelFinishSound() { PlayEffect(finishLevelSound); }

void AudioManager::OnPassWrongWall() {
  PlayEffect(gameOverSound);
  StopeMusic();
}

void AudioManager::PlayCoinSound() {
  qf::AudioSource* c = coin.Get();
  if (!c) return;
  c->SetPitch(2.0f * run->levelProgress + 1.0f);
  c->Play();
}

void AudioManager::StopeMusic() {
  musicIsPlaying = false;
  if (qf::AudioSource* m = music.Get()) m->Stop();
}

void AudioManager::PauseMusic() {
  musicIsPlaying = false;
  if (qf::AudioSource* m = music.Get()) m->Pause();
}

void AudioManager::PlayMusic() {
  if (MusicAllowed()) {
    GiveMusicItsTune();
    if (qf::AudioSource* m = music.Get()) m->Play();
  }
  musicIsPlaying = true;
}

void AudioManager::HoldMusic(bool hold) {
  qf::AudioSource* m = music.Get();
  if (hold) {
    if (musicHeld_ || !m || !m->IsPlaying()) return;
    m->Pause();
    musicHeld_ = true;
  } else if (musicHeld_) {
    musicHeld_ = false;
    if (m && m->IsPaused()) m->Play();
  }
}

void AudioManager::StopEffects() {
  for (const qf::Ref<qf::AudioSource>& r : {sound, coin}) {
    if (qf::AudioSource* s = r.Get()) s->Stop();
  }
}

}  // namespace game
