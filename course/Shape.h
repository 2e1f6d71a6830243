#pragma once
// A shape: one outline as a 5 x 5 block grid, a content record that the game holds by reference.
// Two shapes are the same shape only when they are the same record.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/Math.h"
#include "platform/core/Template.h"

namespace game {

struct Row {
  std::vector<bool> blocks = std::vector<bool>(5, false);
};

struct Shape {
  enum class Type : int32_t { Generate = 0, Custom = 1 };

  Type type = Type::Generate;
  const qf::Template* prefabShape = nullptr;      // Custom: the ready-made avatar
  const qf::Template* prefabWallShape = nullptr;  // Custom: the ready-made wall with its hole
  qf::Vec3 offset;                                // Custom: shift of the avatar's copy, world units
  std::vector<Row> rows = std::vector<Row>(5);    // row 0 is the bottom of the outline
  std::string name;                               // how the trace names it

  // The cell of row r, column c; a cell the record does not have counts as outside the outline.
  bool Cell(int r, int c) const {
    return r >= 0 && r < static_cast<int>(rows.size()) && c >= 0 &&
           c < static_cast<int>(rows[r].blocks.size()) && rows[r].blocks[c];
  }
  // Where the builders put the cell of row r, column c: one unit apart, centred on the origin.
  static qf::Vec3 CellPosition(int r, int c) { return {static_cast<float>(c - 2), static_cast<float>(r - 2), 0}; }
};

// The name of a shape for the trace ("" for none).
inline const std::string& ShapeName(const Shape* s) {
  static const std::string none;
  return s ? s->name : none;
}

}  // namespace game
