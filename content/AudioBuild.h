#pragma once
// The game's sound, built on the controller object: shared by the game scene and the tests.

namespace qf {
class ClipSet;
class Engine;
class SceneObject;
}  // namespace qf

namespace game {

class AudioManager;

// Music, effects and the pass sound with the clips of `clips` (tune0 to tune2, coin, closeClick,
// gameOver, menueSwitch, buttonClick, levelFinished), each source on an object of its own under
// the controller so the toggles can silence them by switching it off. What it plays when is the
// run's wiring (RunWiring).
AudioManager& BuildAudio(qf::Engine& e, qf::SceneObject& controller, const qf::ClipSet& clips);
// The music and sound toggles on their buttons.
void BuildSoundToggles(AudioManager& audio, qf::SceneObject& musicButton, qf::SceneObject& volumeButton);

}  // namespace game
