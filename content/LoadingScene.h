#pragma once
// The loading scene (build position 1): a slider fills, the "Loading " label grows its dots and a
// ring spins; the full slider opens "Game".

namespace qf {
class Engine;
}  // namespace qf

namespace game {

void BuildLoadingScene(qf::Engine& engine);

}  // namespace game
