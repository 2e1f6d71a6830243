#pragma once

namespace qf {
class Engine;
}

// Builds the game scene: camera, controller, course, star field and the on-screen controls.
void BuildGameScene(qf::Engine& engine);
