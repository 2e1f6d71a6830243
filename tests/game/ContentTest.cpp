// The shapes file: the shipped one loads, and a broken one is refused with a reason.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include <functional>

#include <nlohmann/json.hpp>

#include "content/ContentFolder.h"
#include "content/GameContent.h"
#include "platform/core/Log.h"

using namespace game;  // the game's classes, under test

namespace {

// Sets do the counting here: a repeated name or outline collapses into one element, so a set as
// large as the number of shapes put into it proves them distinct. Shapes of another type than
// Generate only need both prefabs and a name of their own; their cells are not compared.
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
    // Row by row, cell (r, col) lands at index r * 5 + col, so two keys are equal only when all 25
    // cells agree.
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
  // Row 0 is the bottom, so row 3 is the picture's second line. The Pillar looks the same upside
  // down; the Tee is what catches a flipped reading, which would swap rows 3 and 1.
  EXPECT_TRUE(tee->Cell(3, 1));   // the bar of the T is high up
  EXPECT_FALSE(tee->Cell(1, 1));
  qf::Log::SetEcho(true);
}

TEST(Content, ABrokenShapesFileIsRefusedWithAReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // Each text gets one step further than the one before: unparsable, no list, one row instead of
  // five, five rows of one cell, and last a well-formed but single and empty picture.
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

// The shipped file, changed in one way each: every change is refused with the entry and the reason.
TEST(Content, ShapesThatParseButCannotBeFlownAreRefusedNamingTheEntry) {
  std::ifstream in(ContentDir() + "/data/shapes.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json shipped = nlohmann::json::parse(text.str());
  {
    // The unchanged document must load after the parse and dump, or the refusals below could not
    // be put down to their one change.
    GameContent scratch;
    std::string error;
    ASSERT_TRUE(scratch.LoadShapes(shipped.dump(), error)) << error;
  }
  using Doc = nlohmann::json;
  auto picture = [](const char* row) { return Doc::array({row, row, row, row, row}); };
  // Four entries with different names, so neither the number of entries nor a repeated name can be
  // the reason for refusal.
  auto fourOf = [&](const char* row) {
    Doc shapes = Doc::array();
    for (const char* name : {"a", "b", "c", "d"}) shapes.push_back({{"name", name}, {"picture", picture(row)}});
    return shapes;
  };
  struct Case {
    const char* what;
    std::function<void(Doc&)> change;
    const char* entry;  // "" when the fault is the whole set's
    const char* reason;
  };
  // The document's indices count from 0 and the messages from 1: shapes[3] is "shapes entry 4",
  // picture[1] is "row 2". The NUL and the two-byte letter still make rows of five bytes, so the
  // cell check has to find them, not the length check. 1e39 fits a double but not a float, whose
  // largest value is about 3.4e38.
  const Case cases[] = {
      {"a duplicate name", [](Doc& d) { d["shapes"][3]["name"] = d["shapes"][1]["name"]; }, "shapes entry 4", "already taken"},
      {"a custom shape named as a picture", [](Doc& d) { d["custom"][0]["name"] = d["shapes"][0]["name"]; },
       "custom entry 1", "already taken"},
      {"a letter in a picture", [](Doc& d) { d["shapes"][2]["picture"][1] = ".#x#."; }, "shapes entry 3", "row 2 has a cell other"},
      {"a NUL in a picture", [](Doc& d) { d["shapes"][0]["picture"][0] = std::string("..\0..", 5); }, "shapes entry 1",
       "other than '.' or '#'"},
      {"a multi-byte cell", [](Doc& d) { d["shapes"][0]["picture"][4] = "\xC3\xA9..."; }, "shapes entry 1", "other than"},
      {"every picture empty",
       [&](Doc& d) {
         d["shapes"] = fourOf(".....");
         d.erase("custom");
       },
       "", "every picture is empty"},
      {"four copies of one outline",
       [&](Doc& d) {
         d["shapes"] = fourOf("..#..");
         d.erase("custom");
       },
       "", "four different outlines are needed"},
      {"three outlines and a copy",
       [&](Doc& d) {
         d["shapes"] = Doc::array({d["shapes"][0], d["shapes"][1], d["shapes"][2], d["shapes"][0]});
         // Renamed so that the copied outline is refused, not the duplicate name.
         d["shapes"][3]["name"] = "Again";
         d.erase("custom");
       },
       "", "there are 3"},
      {"a size past float", [](Doc& d) { d["custom"][0]["avatarBlocks"][0][3] = 1e39; }, "custom entry 1",
       "avatarBlocks block 1 has a number too large"},
      {"a position past float", [](Doc& d) { d["custom"][0]["wallBlocks"][2][0] = -1e39; }, "custom entry 1",
       "wallBlocks block 3 has a number too large"},
      {"a negative size", [](Doc& d) { d["custom"][0]["wallBlocks"][1][4] = -2; }, "custom entry 1",
       "wallBlocks block 2 has a negative size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy each time keeps one case's change out of the next.
    Doc doc = shipped;
    c.change(doc);
    GameContent scratch;
    std::string error;
    EXPECT_FALSE(scratch.LoadShapes(doc.dump(), error));
    EXPECT_NE(error.find(c.entry), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // Nothing may stay half loaded, even when the fault comes after good entries, as in the fourth
    // shape.
    EXPECT_TRUE(scratch.shapes.empty());
  }
}

}  // namespace
