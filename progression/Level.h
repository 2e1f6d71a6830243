#pragma once
// The current level's walls count, speed and colour, derived from the stored level index.

#include <cstdint>

#include "platform/core/Math.h"

struct Level {
  int32_t wallsCount = 5;
  float speed = 25;
  qf::Color color{1, 0, 0, 1};
};
