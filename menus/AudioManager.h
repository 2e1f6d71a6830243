#pragma once
// The game's music and effects, on the controller object: the level tune on `music` (faded out
// and back in on every run start, level change and revive), one-shot effects on `sound`, and the
// pass sound on `coin`, whose pitch climbs as the level bar fills. "musicAllowed" in the settings
// store remembers whether the player wants music.

#include <vector>

#include "platform/audio/AudioClip.h"
#include "platform/audio/AudioSource.h"
#include "platform/core/Component.h"
#include "platform/core/Handle.h"
#include "run/RunState.h"

namespace game {

class AudioManager : public qf::Component {
 public:
  qf::Ref<qf::AudioSource> music;
  qf::Ref<qf::AudioSource> sound;
  qf::Ref<qf::AudioSource> coin;
  // Level index i plays entry i mod the count.
  std::vector<qf::ClipRef> levelsMusics;
  qf::ClipRef closeClick;
  qf::ClipRef gameOverSound;
  qf::ClipRef menueSwitch;
  qf::ClipRef buttonClick;
  qf::ClipRef finishLevelSound;
  // The music's volume at start-up and the level a fade-in climbs back to.
  float musicVolume = 0.7f;
  bool musicIsPlaying = false;
  // The run whose level progress the coin's pitch follows; the controller hands down its own.
  RunStateRef run = std::make_shared<RunState>();

  // The stored "musicAllowed": any non-zero value is true, an absent key false.
  static bool MusicAllowed();
  static void SetMusicAllowed(bool allowed);

  // Fades the music out, swaps in the current level's tune and fades it back in.
  void PlayNewLevelMusic();
  void MenueSwitched();
  void CloseClicked();
  void ButtonClicked();
  void OnPassWrongWall();
  void PlayLevelFinishSound();
  // Pitch 1 + 2 x the level's progress, so the k-th of n walls plays at 1 + 2k/n.
  void PlayCoinSound();
  void StopeMusic();
  void PauseMusic();
  void PlayMusic();
  // Holds the music where it is (a paused run, a minimised window) and lets it go on again; the
  // player's music setting is left alone. Held, a tune that was silent stays silent.
  void HoldMusic(bool hold);
  // Cuts the effects short (a pause).
  void StopEffects();

 protected:
  void OnStart() override;

 private:
  // The current level's tune on the music source, unless it has one already.
  void GiveMusicItsTune();
  qf::FrameTask ChangeMusic();
  void PlayEffect(const qf::ClipRef& clip);
  bool musicHeld_ = false;  // HoldMusic paused a playing tune
};

}  // namespace game
