// The game's folders stack in layers: every #include of a game source names a file of its own
// layer or of one below, no two files of a layer include each other round a circle, and game code
// reads no app options or script hooks (the scene hands it what it needs as values).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Bottom first, one folder each; the folders of a rank form one layer (and one library).
// loading/ is at the bottom and alone: it uses no other game folder.
struct Layer {
  const char* folder;
  int rank;
  bool alone = false;
};
const Layer kLayers[] = {
    {"run/", 0},   {"course/", 1},    {"progression/", 1}, {"loading/", 1, true}, {"avatar/", 2},
    {"menus/", 3}, {"selection/", 3}, {"profile/", 3},     {"gameplay/", 4},
};

// The app layer's options and script hooks: only the scene builders read them.
const char* const kAppOnly[] = {"platform/app/Options.h", "platform/app/HeadlessDriver.h"};

std::string Folder(const std::string& path) { return path.substr(0, path.find('/') + 1); }

const Layer* LayerOf(const std::string& path) {
  for (const Layer& l : kLayers) {
    if (path.rfind(l.folder, 0) == 0) return &l;
  }
  return nullptr;
}

// Why `from` (a game file) may not include `included`; nothing when it may.
std::optional<std::string> Violation(const std::string& from, const std::string& included) {
  for (const char* app : kAppOnly) {
    if (included == app) return "game code reads no app options or script hooks";
  }
  if (included.rfind("platform/", 0) == 0 || included.find('/') == std::string::npos) return std::nullopt;
  const Layer* source = LayerOf(from);
  const Layer* target = LayerOf(included);
  if (!source) return "not a game file";
  if (!target) return "outside the game's folders";
  if (source->alone && Folder(from) != Folder(included))
    return std::string(source->folder) + " uses no other game folder";
  if (target->rank > source->rank) return "a higher layer";
  return std::nullopt;
}

TEST(LayerTest, TheRuleTellsDownwardIncludesFromUpwardOnes) {
  struct Case {
    const char* from;
    const char* included;
    bool allowed;
  };
  const Case cases[] = {
      // Within a layer, and downwards.
      {"course/GroupsSpawner.cpp", "course/Group.h", true},
      {"course/GroupsSpawner.cpp", "progression/LevelsManager.h", true},
      {"gameplay/Player.cpp", "course/WallGenerator.h", true},
      {"gameplay/Player.cpp", "avatar/CameraController.h", true},
      {"gameplay/Movement.cpp", "progression/LevelsManager.h", true},
      {"selection/CircularBar.cpp", "avatar/Player.h", true},
      {"selection/CircularBar.cpp", "menus/Tab.h", true},
      {"gameplay/GameManager.cpp", "selection/CircularBar.h", true},
      {"gameplay/GameManager.cpp", "loading/Rotator.h", true},
      {"gameplay/QuadrantControls.cpp", "platform/ui/Button.h", true},
      {"profile/ScoreOutbox.cpp", "platform/app/App.h", true},
      // The back-edges the course, levels, avatar, menus, selector and profile once had.
      {"course/Group.cpp", "gameplay/GameManager.h", false},
      {"course/Group.cpp", "avatar/Player.h", false},
      {"progression/LevelsManager.cpp", "menus/AudioManager.h", false},
      {"avatar/Player.cpp", "gameplay/LosingManager.h", false},
      {"avatar/Player.cpp", "menus/AudioManager.h", false},
      {"course/Group.cpp", "avatar/Player.h", false},
      {"run/RunEvents.h", "course/Shape.h", false},
      {"menus/Tab.cpp", "gameplay/GameManager.h", false},
      {"selection/Item.cpp", "gameplay/GameManager.h", false},
      {"profile/PlayingData.cpp", "gameplay/GameManager.h", false},
      // loading/ stands alone; no game file reaches the scene builders or the app's options.
      {"loading/LightMapScript.cpp", "course/Shape.h", false},
      {"course/Group.cpp", "content/GameContent.h", false},
      {"gameplay/QuadrantControls.cpp", "platform/app/Options.h", false},
      {"gameplay/QuadrantControls.cpp", "platform/app/HeadlessDriver.h", false},
      {"profile/Table.cpp", "platform/app/Options.h", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!Violation(c.from, c.included).has_value(), c.allowed) << c.from << " -> " << c.included;
  }
}

// Every game source file (by path from the root) with the game files it includes, by line.
struct Include {
  int line;
  std::string target;
};
std::map<std::string, std::vector<Include>> GameIncludes(std::vector<std::string> folders = {}) {
  const fs::path root = QUADFIT_SOURCE_DIR;
  for (const Layer& l : kLayers) folders.emplace_back(l.folder, std::strlen(l.folder) - 1);
  const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::map<std::string, std::vector<Include>> all;
  for (const std::string& folder : folders) {
    EXPECT_TRUE(fs::is_directory(root / folder)) << folder;
    if (!fs::is_directory(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      std::vector<Include>& found = all[fs::relative(entry.path(), root).generic_string()];
      std::ifstream in(entry.path());
      int number = 0;
      for (std::string line; std::getline(in, line);) {
        ++number;
        std::smatch m;
        if (std::regex_search(line, m, include)) found.push_back({number, m[1].str()});
      }
    }
  }
  return all;
}

TEST(LayerTest, NoGameFileIncludesAHigherLayer) {
  const auto all = GameIncludes();
  EXPECT_GT(all.size(), 0u);
  for (const auto& [from, includes] : all) {
    for (const Include& i : includes) {
      if (auto why = Violation(from, i.target)) {
        ADD_FAILURE() << from << ":" << i.line << " includes " << i.target << " (" << *why << ")";
      }
    }
  }
}

// A class is its header and its source: a circle is one class's files including another's header
// and that one's files including the first's, directly or round several classes of one layer.
std::vector<std::vector<std::string>> IncludeCircles(const std::map<std::string, std::set<std::string>>& uses) {
  std::vector<std::vector<std::string>> circles;
  std::map<std::string, int> state;  // 1 on the path being walked, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> walk = [&](const std::string& unit) {
    state[unit] = 1;
    path.push_back(unit);
    auto it = uses.find(unit);
    if (it != uses.end()) {
      for (const std::string& next : it->second) {
        if (state[next] == 1) {
          auto start = std::find(path.begin(), path.end(), next);
          circles.emplace_back(start, path.end());
        } else if (state[next] == 0) {
          walk(next);
        }
      }
    }
    path.pop_back();
    state[unit] = 2;
  };
  for (const auto& [unit, _] : uses) {
    if (state[unit] == 0) walk(unit);
  }
  return circles;
}

std::string Unit(const std::string& path) { return path.substr(0, path.rfind('.')); }

TEST(LayerTest, TheCircleFinderFindsCirclesAndOnlyThem) {
  struct Case {
    std::map<std::string, std::set<std::string>> uses;
    size_t circles;
  };
  const Case cases[] = {
      {{{"a", {"b"}}, {"b", {"c"}}}, 0},
      {{{"a", {"b"}}, {"b", {"a"}}}, 1},
      {{{"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}}, 1},
      {{{"a", {"b", "c"}}, {"b", {"c"}}, {"c", {}}}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IncludeCircles(c.uses).size(), c.circles);
}

// The scene builders are a layer of their own, above the game's.
TEST(LayerTest, NoIncludeCirclesInsideALayer) {
  std::map<std::string, std::set<std::string>> uses;
  auto rank = [](const std::string& path) {
    const Layer* l = LayerOf(path);
    return l ? l->rank : path.rfind("content/", 0) == 0 ? 100 : -1;
  };
  for (const auto& [from, includes] : GameIncludes({"content"})) {
    for (const Include& i : includes) {
      if (rank(from) < 0 || rank(i.target) != rank(from) || Unit(i.target) == Unit(from)) continue;
      uses[Unit(from)].insert(Unit(i.target));
    }
  }
  for (const auto& circle : IncludeCircles(uses)) {
    std::string text;
    for (const std::string& unit : circle) text += unit + " -> ";
    ADD_FAILURE() << "include circle: " << text << circle.front();
  }
}

}  // namespace
