#pragma once
// The logo scene (build position 0): the game's logo fades in and out on a dark screen, then the
// scene at build position 1 opens.

#include <string>

#include "platform/core/Math.h"

namespace qf {
class Engine;
class SceneObject;
}  // namespace qf

namespace game {

// The dark blue of the logo and loading screens; the loading spinner's hole is painted with it.
inline constexpr qf::Color kIntroBackground{0.055f, 0.063f, 0.118f, 1};
// The mark's plate and its quadrants' tiles in slot order (left-down, right-down, left-up,
// right-up): the walls' cyan and the avatar's orange among them, so the logo reads as the game.
// The desktop icon is drawn from the same values.
inline constexpr qf::Color kLogoPlateColor{0.11f, 0.13f, 0.24f, 1};
inline constexpr qf::Color kLogoTileColors[4] = {
    {0.36f, 0.78f, 0.94f, 1},
    {0.62f, 0.47f, 1.0f, 1},
    {1.0f, 0.36f, 0.55f, 1},
    {1.0f, 0.55f, 0.26f, 1},
};
// The mark's proportions, as fractions of its side.
inline constexpr float kLogoPlateRadius = 0.24f;
inline constexpr float kLogoGap = 0.06f;
inline constexpr float kLogoTiles = 0.74f;  // the span of the two tiles and the gap between them
inline constexpr float kLogoTileRadius = 0.26f;  // of a tile's side

// The logo's mark: four rounded tiles in a 2 x 2 grid, one per quadrant, on a rounded plate of
// `side` canvas units, centred at `position` in `parent`. Returns the plate, whose image is the
// mark's own.
qf::SceneObject& BuildLogoMark(qf::Engine& engine, qf::SceneObject& parent, const std::string& name, float side,
                               qf::Vec2 position);

// The logo and loading screens' common ground: the main camera over the plain intro background,
// and a canvas. Returns the canvas's object.
qf::SceneObject& BuildIntroStage(qf::Engine& engine);

void BuildLogoScene(qf::Engine& engine);

}  // namespace game
