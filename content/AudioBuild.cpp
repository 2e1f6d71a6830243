/*
 * Hangs an AudioManager and its three sources on the controller, fills its clip slots by name, and
 * points the settings toggles at the source objects. BuildSoundToggles dereferences the music,
 * sound and coin pointers that BuildAudio sets, so it must be given a manager that BuildAudio has
 * filled.
 */
#include "content/AudioBuild.h"

#include "content/Tuning.h"
#include "menus/AudioManager.h"
#include "menus/MusicButton.h"
#include "menus/VolumeButton.h"
#include "platform/audio/AudioSource.h"
#include "platform/audio/ClipSynth.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "progression/LevelsManager.h"

namespace game {

AudioManager& BuildAudio(qf::Engine& e, qf::SceneObject& controller, const qf::ClipSet& clips) {
  auto& audio = controller.AddComponent<AudioManager>();
  audio.musicVolume = Tuning::Get().course.musicVolume;
  auto source = [&](const char* name, const char* sourceName) -> qf::AudioSource& {
    return e.CreateObject(name, &controller).AddComponent<qf::AudioSource>(sourceName);
  };
  qf::AudioSource& music = source("Music", "music");
  qf::AudioSource& effects = source("Sound", "sound");
  qf::AudioSource& coin = source("Coin", "coin");
  // The coin source gets its clip once, here. The music and effects sources start without one, and
  // their clips wait in the manager's fields.
  coin.SetClip(clips.Get("coin"));
  audio.music = &music;
  audio.sound = &effects;
  audio.coin = &coin;
  audio.levelsMusics = {clips.Get("tune0"), clips.Get("tune1"), clips.Get("tune2")};
  audio.closeClick = clips.Get("closeClick");
  audio.gameOverSound = clips.Get("gameOver");
  audio.menueSwitch = clips.Get("menueSwitch");
  audio.buttonClick = clips.Get("buttonClick");
  audio.finishLevelSound = clips.Get("levelFinished");
  return audio;
}

void BuildSoundToggles(AudioManager& audio, qf::SceneObject& musicButton, qf::SceneObject& volumeButton) {
  auto& musicToggle = musicButton.AddComponent<MusicButton>();
  musicToggle.audioManager = &audio;
  musicToggle.musicGO = audio.music->Object();
  auto& soundToggle = volumeButton.AddComponent<VolumeButton>();
  soundToggle.audioGO = audio.sound->Object();
  // Effects and coin are separate objects, so the one sound toggle needs both to silence
  // everything but the music.
  soundToggle.coinGO = audio.coin->Object();
}

}  // namespace game
