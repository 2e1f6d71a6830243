// The shapes file: the shipped one loads, and a broken one is refused with a reason.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "content/GameContent.h"
#include "platform/core/Log.h"

namespace {

TEST(Content, TheShippedShapesAreDistinctNamedOutlines) {
  qf::Log::SetEcho(false);
  GameContent& c = GameContent::Get();
  std::set<std::string> names;
  std::set<std::vector<bool>> outlines;
  int generated = 0;
  for (const Shape* s : c.AllShapes()) {
    names.insert(s->name);
    if (s->type != Shape::Type::Generate) {
      EXPECT_NE(s->prefabShape, nullptr);
      EXPECT_NE(s->prefabWallShape, nullptr);
      continue;
    }
    ++generated;
    std::vector<bool> cells;
    for (int r = 0; r < 5; ++r) {
      for (int col = 0; col < 5; ++col) cells.push_back(s->Cell(r, col));
    }
    outlines.insert(cells);
  }
  EXPECT_GE(generated, 8);
  EXPECT_EQ(outlines.size(), static_cast<size_t>(generated));
  EXPECT_EQ(names.size(), c.AllShapes().size());
  // The picture's top line is the top row: the Pillar fills column 2 of every row.
  const Shape* pillar = c.FindShape("Pillar");
  ASSERT_NE(pillar, nullptr);
  for (int r = 0; r < 5; ++r) EXPECT_TRUE(pillar->Cell(r, 2));
  const Shape* tee = c.FindShape("Tee");
  ASSERT_NE(tee, nullptr);
  EXPECT_TRUE(tee->Cell(3, 1));   // the bar of the T is high up
  EXPECT_FALSE(tee->Cell(1, 1));
  qf::Log::SetEcho(true);
}

TEST(Content, ABrokenShapesFileIsRefusedWithAReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  for (Case c : {Case{"not json", "not a shapes file"}, Case{R"({"shapes": 3})", "not a shapes file"},
                 Case{R"({"shapes": [{"name": "x", "picture": ["#####"]}]})", "picture of 5 rows"},
                 Case{R"({"shapes": [{"name": "x", "picture": ["#", "#", "#", "#", "#"]}]})", "5 cells"},
                 Case{R"({"shapes": [{"name": "x", "picture": [".....", ".....", ".....", ".....", "....."]}]})",
                      "at least four"}}) {
    GameContent scratch;
    std::string error;
    EXPECT_FALSE(scratch.LoadShapes(c.text, error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_TRUE(scratch.shapes.empty());
  }
}

}  // namespace
