#pragma once
// The game's sound, built on the controller object: shared by the game scene and the tests.

class AudioManager;

namespace qf {
class ClipSet;
class Engine;
class SceneObject;
}  // namespace qf

// Music, effects and the pass sound with the clips of `clips` (tune0 to tune2, coin, closeClick,
// gameOver, menueSwitch, buttonClick, levelFinished), each source on an object of its own under
// the controller so the toggles can silence them by switching it off; a completed level of
// `levels` plays the level-finished sound and the new level's music.
AudioManager& BuildAudio(qf::Engine& e, qf::SceneObject& controller, const qf::ClipSet& clips);
// The music and sound toggles on their buttons.
void BuildSoundToggles(AudioManager& audio, qf::SceneObject& musicButton, qf::SceneObject& volumeButton);
