#pragma once
// The game's scenes in build order: "Logo" (0), "Loading" (1), "Game" (2).

namespace qf {
class Engine;
}  // namespace qf

namespace game {

void RegisterScenes(qf::Engine& engine);

}  // namespace game
