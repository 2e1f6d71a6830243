#pragma once

namespace qf {
class Engine;
struct GameSettings;
}  // namespace qf

namespace game {

// Builds the game scene: camera, course, on-screen controls, menu, pop-ups and the controller.
void BuildGameScene(qf::Engine& engine, const qf::GameSettings& settings);
// The same with the settings of the running program's command line.
void BuildGameScene(qf::Engine& engine);

}  // namespace game
