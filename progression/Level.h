#pragma once
// A level's walls count, speed and colour, and the table that derives them from a level index.

#include <cstdint>
#include <vector>

#include "platform/core/Math.h"

namespace game {

struct Level {
  int32_t wallsCount = 5;
  float speed = 25;
  qf::Color color{1, 0, 0, 1};
};

// Level i asks for firstWalls + wallsPerLevel * i true walls at firstSpeed + speedPerLevel * i; its
// colour is colors[i mod their count]. The numbers come from the content data.
struct LevelTable {
  int firstWalls = 5;
  int wallsPerLevel = 1;
  float firstSpeed = 25;
  float speedPerLevel = 0.25f;
  qf::Color firstColor{};          // what level index 0 flies instead of its table colour
  std::vector<qf::Color> colors;  // by level index, cycling

  Level At(int index) const {
    Level level;
    level.wallsCount = firstWalls + wallsPerLevel * index;
    level.speed = firstSpeed + speedPerLevel * static_cast<float>(index);
    if (!colors.empty()) level.color = colors[static_cast<size_t>(index) % colors.size()];
    return level;
  }
};

}  // namespace game
