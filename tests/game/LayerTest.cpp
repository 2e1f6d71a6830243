// The game's folders stack in layers: every #include of a game source names a file of its own
// layer or of one below, and game code reads no app options or script hooks (the scene hands
// it what it needs as values).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Bottom first. gameplay/ holds both the avatar (with its movement and the camera that follows
// it) and the controller on top, so its avatar files are listed one by one; the longest match
// wins. loading/ is at the bottom and alone: it uses no other game folder.
struct Layer {
  const char* prefix;  // a folder ("course/") or a file without its extension
  int rank;
  bool alone = false;
};
const Layer kLayers[] = {
    {"course/", 0},
    {"progression/", 0},
    {"loading/", 0, true},
    {"gameplay/Player", 1},
    {"gameplay/Movement", 1},
    {"gameplay/CameraController", 1},
    {"menus/", 2},
    {"selection/", 2},
    {"profile/", 2},
    {"gameplay/", 3},
};

// The app layer's options and script hooks: only the scene builders read them.
const char* const kAppOnly[] = {"platform/app/Options.h", "platform/app/HeadlessDriver.h"};

std::string Folder(const std::string& path) { return path.substr(0, path.find('/') + 1); }

const Layer* LayerOf(const std::string& path) {
  std::string stem = path.substr(0, path.rfind('.'));
  const Layer* best = nullptr;
  size_t bestLength = 0;
  for (const Layer& l : kLayers) {
    std::string prefix = l.prefix;
    bool folder = prefix.back() == '/';
    bool match = folder ? stem.rfind(prefix, 0) == 0 : stem == prefix;
    if (match && prefix.size() > bestLength) {
      best = &l;
      bestLength = prefix.size();
    }
  }
  return best;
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
  if (source->alone && Folder(from) != Folder(included)) return std::string(source->prefix) + " uses no other game folder";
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
      {"gameplay/Player.cpp", "gameplay/CameraController.h", true},
      {"gameplay/Movement.cpp", "progression/LevelsManager.h", true},
      {"selection/CircularBar.cpp", "gameplay/Player.h", true},
      {"selection/CircularBar.cpp", "menus/Tab.h", true},
      {"gameplay/GameManager.cpp", "selection/CircularBar.h", true},
      {"gameplay/GameManager.cpp", "loading/Rotator.h", true},
      {"gameplay/QuadrantControls.cpp", "platform/ui/Button.h", true},
      {"profile/ScoreOutbox.cpp", "platform/app/App.h", true},
      // The back-edges the course, levels, avatar, menus, selector and profile once had.
      {"course/Group.cpp", "gameplay/GameManager.h", false},
      {"course/Group.cpp", "gameplay/Player.h", false},
      {"progression/LevelsManager.cpp", "menus/AudioManager.h", false},
      {"gameplay/Player.cpp", "gameplay/LosingManager.h", false},
      {"gameplay/Player.cpp", "menus/AudioManager.h", false},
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

TEST(LayerTest, NoGameFileIncludesAHigherLayer) {
  const fs::path root = QUADFIT_SOURCE_DIR;
  const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::vector<std::string> found;
  int files = 0;
  for (const char* folder : {"course", "progression", "loading", "gameplay", "menus", "selection", "profile"}) {
    ASSERT_TRUE(fs::is_directory(root / folder)) << folder;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      ++files;
      std::string from = fs::relative(entry.path(), root).generic_string();
      std::ifstream in(entry.path());
      int number = 0;
      for (std::string line; std::getline(in, line);) {
        ++number;
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        if (auto why = Violation(from, m[1].str())) {
          found.push_back(from + ":" + std::to_string(number) + " includes " + m[1].str() + " (" + *why + ")");
        }
      }
    }
  }
  EXPECT_GT(files, 0);
  for (const std::string& f : found) ADD_FAILURE() << f;
}

}  // namespace
