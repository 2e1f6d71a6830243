// The game's folders stack in layers: every #include of a game source names a file of its own
// layer or of one below, and game code reads no app options or script hooks (the scene hands
// it what it needs as values).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Bottom first. gameplay/ holds both the avatar (with its movement and the camera that follows
// it) and the controller on top, so its avatar files are listed one by one; the longest match
// wins. loading/ is at the bottom and alone: it uses no other game folder. run/ holds the names
// every layer keeps, so it is at the bottom too.
struct Layer {
  const char* prefix;  // a folder ("course/") or a file without its extension
  int rank;
  bool alone = false;
};
const Layer kLayers[] = {
    {"run/", 0},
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
  if (source->alone && Folder(from) != Folder(included))
    return std::string(source->prefix) + " uses no other game folder";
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
      {"menus/Tab.cpp", "run/Names.h", true},
      {"course/Group.cpp", "run/Names.h", true},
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

// One quoted #include of a source file under the source root.
struct Include {
  std::string from;  // "menus/Tab.cpp"
  int line = 0;
  std::string included;  // "selection/CircularBar.h"
};

// Every quoted #include of the .h and .cpp files under `folders`.
std::vector<Include> IncludesUnder(std::initializer_list<const char*> folders) {
  const fs::path root = QUADFIT_SOURCE_DIR;
  const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::vector<Include> out;
  for (const char* folder : folders) {
    EXPECT_TRUE(fs::is_directory(root / folder)) << folder;
    if (!fs::is_directory(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      std::string from = fs::relative(entry.path(), root).generic_string();
      std::ifstream in(entry.path());
      int number = 0;
      for (std::string line; std::getline(in, line);) {
        ++number;
        std::smatch m;
        if (std::regex_search(line, m, include)) out.push_back({from, number, m[1].str()});
      }
    }
  }
  return out;
}

const std::initializer_list<const char*> kGameFolders = {"run",      "course", "progression", "loading",
                                                         "gameplay", "menus",  "selection",   "profile"};

std::string Stem(const std::string& path) { return path.substr(0, path.rfind('.')); }

TEST(LayerTest, NoGameFileIncludesAHigherLayer) {
  std::vector<std::string> found;
  std::vector<Include> includes = IncludesUnder(kGameFolders);
  EXPECT_GT(includes.size(), 0u);
  for (const Include& i : includes) {
    if (auto why = Violation(i.from, i.included)) {
      found.push_back(i.from + ":" + std::to_string(i.line) + " includes " + i.included + " (" + *why + ")");
    }
  }
  for (const std::string& f : found) ADD_FAILURE() << f;
}

// Folders of one layer may use each other, but only one way: the screens use the selector and the
// profile, and neither of those reaches back into the screens.
TEST(LayerTest, FoldersOfOneLayerIncludeEachOtherOneWayAtMost) {
  std::map<std::string, std::map<std::string, std::string>> uses;  // folder -> folder -> an example
  for (const Include& i : IncludesUnder({"menus", "selection", "profile"})) {
    std::string from = Folder(i.from), to = Folder(i.included);
    if (from != to && (to == "menus/" || to == "selection/" || to == "profile/")) {
      uses[from].emplace(to, i.from + ":" + std::to_string(i.line) + " includes " + i.included);
    }
  }
  for (const auto& [from, targets] : uses) {
    for (const auto& [to, example] : targets) {
      if (from < to && uses[to].contains(from)) ADD_FAILURE() << example << ", and " << uses[to][from];
    }
  }
}

// A pair of files (a header with its source) that include each other, directly or round a longer
// circle, cannot be built or read one without the other. Checked for the screens, the selector,
// the names and the scene builders, across every game file a circle could pass through.
TEST(LayerTest, NoIncludeCircleRunsThroughTheScreensSelectorOrSceneBuilders) {
  std::map<std::string, std::set<std::string>> edges;  // file stem -> the stems it includes
  std::vector<Include> includes = IncludesUnder(kGameFolders);
  for (const Include& i : IncludesUnder({"content"})) includes.push_back(i);
  for (const Include& i : includes) {
    std::string from = Stem(i.from), to = Stem(i.included);
    if (from != to && i.included.find('/') != std::string::npos && i.included.rfind("platform/", 0) != 0) {
      edges[from].insert(to);
    }
  }
  auto checked = [](const std::string& stem) {
    for (const char* folder : {"run/", "menus/", "selection/", "content/"}) {
      if (stem.rfind(folder, 0) == 0) return true;
    }
    return false;
  };
  // Depth first from each checked file; a file met again on the current path closes a circle.
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::set<std::string> reported;
  std::function<void(const std::string&)> visit = [&](const std::string& at) {
    state[at] = 1;
    path.push_back(at);
    for (const std::string& next : edges[at]) {
      if (state[next] == 1) {
        auto begin = std::find(path.begin(), path.end(), next);
        std::vector<std::string> circle(begin, path.end());
        if (!std::any_of(circle.begin(), circle.end(), checked)) continue;
        std::string text;
        for (const std::string& s : circle) text += s + " -> ";
        if (reported.insert(text + next).second) ADD_FAILURE() << "include circle: " << text << next;
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    state[at] = 2;
  };
  for (const auto& [stem, targets] : edges) {
    if (checked(stem) && state[stem] == 0) visit(stem);
  }
  EXPECT_FALSE(edges.empty());
}

}  // namespace
