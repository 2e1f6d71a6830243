// What the player sees of a run, at the sizes the game supports: nothing drawn over the walls
// ahead or the avatar, the run's score on screen, the revive screen's score and time apart.
// The real game runs headless on scripts; the image checks draw it offscreen.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/render/PngImage.h"
#include "tests/NoDisplayEnvironment.h"
#include "tests/game/GameRun.h"


namespace {

using game_run::RunGameScript;
using nlohmann::json;

// A widget counts as covering when it is drawn with more than this opacity. The quadrant
// buttons' plates are drawn at 0.16, through which a wall's opening reads plainly; at about a
// third a plate starts to hide the shape's outline against the wall's cubes.
constexpr float kOpaque = 0.35f;

struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  static Rect Of(const json& a) { return {a[0].get<float>(), a[1].get<float>(), a[2].get<float>(), a[3].get<float>()}; }
  bool Meets(const Rect& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << "[" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << "]";
}

struct Size {
  int w, h;
  std::string Arg() const { return std::to_string(w) + "x" + std::to_string(h); }
};

const Size kSizes[] = {{480, 480}, {540, 960}, {720, 1280}, {1280, 720}, {1920, 1080}, {3840, 2160}};

// The group the avatar flies at: the nearest one still ahead of it.
const json* GroupAhead(const json& state) {
  const json* best = nullptr;
  float z = state["avatar"]["pos"][2].get<float>();
  for (const json& g : state["groups"]) {
    if (g["z"].get<float>() > z && (!best || g["z"].get<float>() < (*best)["z"].get<float>())) best = &g;
  }
  return best;
}

// Every fault of one dump: a widget over an opening of the group ahead or over the avatar, the
// avatar off screen or under the level bar.
std::vector<std::string> FaultsOf(const json& state, Size size) {
  std::vector<std::string> faults;
  std::vector<std::pair<std::string, Rect>> opaque;
  float hudBottom = 0;
  for (auto& [name, r] : state["rects"].items()) {
    if (r[4].get<float>() > kOpaque) opaque.emplace_back(name, Rect::Of(r));
    if (name.starts_with("LevelsBar")) hudBottom = std::max(hudBottom, Rect::Of(r).y + Rect::Of(r).h);
  }
  auto covered = [&](const std::string& what, const Rect& r) {
    for (auto& [name, w] : opaque) {
      if (w.Meets(r)) {
        std::ostringstream out;
        out << name << " " << w << " covers " << what << " " << r;
        faults.push_back(out.str());
      }
    }
  };
  const json& screen = state["avatar"]["screen"];
  if (screen.is_array()) {
    Rect a = Rect::Of(screen);
    std::ostringstream out;
    out << a;
    if (a.x < 0 || a.y < 0 || a.x + a.w > size.w || a.y + a.h > size.h)
      faults.push_back("avatar off screen " + out.str());
    if (a.y < hudBottom) faults.push_back("avatar under the level bar " + out.str());
    covered("the avatar", a);
  } else {
    faults.push_back("no avatar on screen");
  }
  if (const json* g = GroupAhead(state)) {
    for (const json& wall : (*g)["walls"]) {
      if (wall["opening"].is_array()) covered("opening " + wall["slot"].dump(), Rect::Of(wall["opening"]));
    }
  }
  return faults;
}

// The avatar visits every quadrant while the first group comes near (so each wall's corner of
// the screen is tried with the avatar in it), goes back to the true wall, then flies at the
// second group. The first look waits for the menu, which slides away over the run's first
// quarter second while that group is still far off.
const char* kApproach =
    "wait 0.5\nclick MainMenue\nuntil group\nwait 0.3\ndump\n"
    "click RightDown\nwait 0.2\ndump\nclick LeftDown\nwait 0.2\ndump\nclick RightUp\nwait 0.2\ndump\n"
    "click LeftUp\nwait 0.2\ndump\nuntil pass 5\nwait 0.2\ndump\nwait 0.35\ndump\nwait 0.35\ndump\n";

TEST(PlayView, NothingCoversTheWallsAheadOrTheAvatarAtAnySize) {
  for (Size size : kSizes) {
    SCOPED_TRACE(size.Arg());
    game_run::RunResult run = RunGameScript(kApproach, {"--size", size.Arg()});
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.Count("pass"), 1);
    int dumps = 0, withGroup = 0;
    for (const json& row : run.rows) {
      if (row["ev"] != "state") continue;
      ++dumps;
      withGroup += GroupAhead(row) != nullptr;
      for (const std::string& fault : FaultsOf(row, size)) ADD_FAILURE() << "t " << row["t"] << ": " << fault;
    }
    EXPECT_EQ(dumps, 8);
    EXPECT_EQ(withGroup, 8);
  }
}

// The quadrant buttons and the run's score cover no wall's opening at any time, at any shape of
// screen: not of the walls ahead, not of those passing out of the picture (which slid under
// buttons along the bottom edge). The level bar covers none of the walls ahead. A bot's run over
// a level's end, looked at every third frame.
TEST(PlayView, TheControlsAndTheScoreCoverNoOpeningAheadOrPassing) {
  const char* controls[] = {"LeftUp", "LeftDown", "RightUp", "RightDown", "RunScoreTextArea"};
  const char* bar[] = {"LevelsBarPanel", "LevelsTrack", "CurrentLevelBadge", "NextLevelBadge"};
  auto among = [](const auto& names, const std::string& name) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
  };
  std::string script = "wait 0.5\nclick MainMenue\nautoplay on\n";
  for (int i = 0; i < 300; ++i) script += "frames 3\ndump\n";
  for (Size size : {Size{540, 960}, Size{400, 900}, Size{480, 480}, Size{1280, 720}, Size{1920, 1080}, Size{844, 390},
                    Size{1000, 300}}) {
    SCOPED_TRACE(size.Arg());
    game_run::RunResult run = RunGameScript(script, {"--size", size.Arg()});
    ASSERT_EQ(run.status, 0);
    ASSERT_GE(run.Count("pass"), 6);
    int faults = 0, looks = 0;
    for (const json& row : run.rows) {
      if (row["ev"] != "state" || !row["game_running"].get<bool>()) continue;
      const float z = row["avatar"]["pos"][2].get<float>();
      for (const json& g : row["groups"]) {
        const bool ahead = g["z"].get<float>() > z;
        for (const json& wall : g["walls"]) {
          if (!wall["opening"].is_array()) continue;
          const Rect opening = Rect::Of(wall["opening"]);
          looks += !ahead;
          for (auto& [name, r] : row["rects"].items()) {
            if (!(among(controls, name) || (ahead && among(bar, name))) || r[4].get<float>() <= 0) continue;
            if (Rect::Of(r).Meets(opening) && faults++ < 5) {
              ADD_FAILURE() << "t " << row["t"] << ": " << name << " " << Rect::Of(r) << " covers the opening "
                            << opening << " of group " << g["num"] << " slot " << wall["slot"];
            }
          }
        }
      }
    }
    EXPECT_EQ(faults, 0);
    EXPECT_GT(looks, 100) << "hardly a look at walls being passed";
  }
}

// The run's counter follows the score point by point, from 0 at the start.
TEST(PlayView, RunScoreCounterFollowsTheScore) {
  game_run::RunResult run = RunGameScript(
      "wait 0.5\nclick MainMenue\nuntil run_start\nframes 1\ndump\nuntil pass\nframes 1\ndump\nuntil pass\nframes "
      "1\ndump\n"
      "until pass\nframes 1\ndump\n",
      {"--autoplay"});
  ASSERT_EQ(run.status, 0);
  std::vector<std::string> shown, scores;
  for (const json& row : run.rows) {
    if (row["ev"] != "state") continue;
    ASSERT_TRUE(row["ui"].contains("RunScoreText"));
    shown.push_back(row["ui"]["RunScoreText"]);
    scores.push_back(std::to_string(row["score"].get<int>()));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(shown, scores);
}

// The revive screen's number is captioned as the score and stands outside the countdown ring,
// while the ring holds the whole seconds left, counting down.
TEST(PlayView, ReviveScreenLabelsTheScoreAndCountsSecondsInTheRing) {
  // The first groups' true walls are the left-up ones; after passing group 1 the avatar is steered
  // into group 2's right-down wall.
  game_run::RunResult run = RunGameScript(
      "wait 0.5\nclick MainMenue\nuntil pass\nclick RightDown\nuntil revive_offer\nwait 0.6\ndump\n"
      "wait 2.2\ndump\n",
      {"--ads", "never"});
  ASSERT_EQ(run.status, 0);
  std::vector<json> dumps;
  for (const json& row : run.rows) {
    if (row["ev"] == "state") dumps.push_back(row);
  }
  ASSERT_EQ(dumps.size(), 2u);
  const json& ui = dumps[0]["ui"];
  const json& rects = dumps[0]["rects"];
  EXPECT_EQ(ui["ReviveScoreText"], "1");
  EXPECT_EQ(ui["ReviveScoreCaption"], "SCORE");
  EXPECT_EQ(ui["ReviveSecondsText"], "5");
  EXPECT_EQ(dumps[1]["ui"]["ReviveSecondsText"], "3");
  Rect ring = Rect::Of(rects["ReviveRing"]);
  Rect score = Rect::Of(rects["ReviveScoreText"]);
  Rect caption = Rect::Of(rects["ReviveScoreCaption"]);
  Rect seconds = Rect::Of(rects["ReviveSecondsText"]);
  EXPECT_FALSE(score.Meets(ring)) << score << " in the ring " << ring;
  EXPECT_FALSE(caption.Meets(ring));
  EXPECT_FALSE(caption.Meets(score));
  // The caption sits right above the number, over the same column.
  EXPECT_LT(score.y - (caption.y + caption.h), score.h * 0.5f);
  EXPECT_LT(std::abs((caption.x + caption.w / 2) - (score.x + score.w / 2)), 2.0f);
  EXPECT_TRUE(seconds.x >= ring.x && seconds.y >= ring.y && seconds.x + seconds.w <= ring.x + ring.w &&
              seconds.y + seconds.h <= ring.y + ring.h)
      << seconds << " outside the ring " << ring;
}

// Screenshots drawn offscreen by the game binary, read with the trace of the same run.
class PlayImage : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("qf_play_image_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Runs the game binary headless with no display; its exit status.
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), QUADFIT_BINARY);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = qf::test::NoDisplayEnvironment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string log = (dir / "out.txt").string();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::filesystem::path dir;
};

struct Rgb {
  int r, g, b;
};
int Distance(Rgb a, Rgb b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }

// With the first group halfway near, every opening of it shows the scene: hardly a pixel inside
// it has the colour of a quadrant button's plate or of the white glyphs and digits of the HUD.
TEST_F(PlayImage, OpeningsOfTheGroupAheadShowTheScene) {
  for (Size size : {Size{540, 960}, Size{1280, 720}}) {
    SCOPED_TRACE(size.Arg());
    const std::filesystem::path png = dir / "shot.png", trace = dir / "trace.jsonl", script = dir / "script.txt";
    std::ofstream(script) << "wait 0.5\nclick MainMenue\nwait 0.6\ndump\nwait 1\n";
    int status = Run({"--headless", "--scene", "Game", "--seed", "1", "--size", size.Arg(), "--script", script.string(),
                      "--trace", trace.string(), "--data-dir", (dir / "data").string(), "--screenshot", png.string(),
                      "--screenshot-after", "1.11"});
    ASSERT_EQ(status, 0);
    json state;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
      json row = json::parse(line);
      if (row["ev"] == "state") state = row;
    }
    ASSERT_TRUE(state.is_object());
    qf::PngImage image;
    ASSERT_TRUE(qf::PngImage::Load(png.string(), image));
    ASSERT_EQ(image.width, size.w);
    ASSERT_EQ(image.height, size.h);
    auto at = [&](int x, int y) {
      const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
      return Rgb{p[0], p[1], p[2]};
    };
    // A plate's colour as drawn: just under its top edge, clear of the glyph and the corners.
    std::vector<Rgb> plates;
    for (const char* name : {"LeftDown", "RightDown", "LeftUp", "RightUp"}) {
      ASSERT_TRUE(state["rects"].contains(name)) << name;
      Rect r = Rect::Of(state["rects"][name]);
      plates.push_back(at(static_cast<int>(r.x + r.w / 2), static_cast<int>(r.y + r.h * 0.1f)));
    }
    const json* group = GroupAhead(state);
    ASSERT_NE(group, nullptr);
    int openings = 0;
    for (const json& wall : (*group)["walls"]) {
      ASSERT_TRUE(wall["opening"].is_array());
      Rect o = Rect::Of(wall["opening"]);
      int x0 = std::max(0, static_cast<int>(o.x + o.w * 0.1f)),
          x1 = std::min(size.w, static_cast<int>(o.x + o.w * 0.9f));
      int y0 = std::max(0, static_cast<int>(o.y + o.h * 0.1f)),
          y1 = std::min(size.h, static_cast<int>(o.y + o.h * 0.9f));
      int pixels = 0, widget = 0;
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          Rgb p = at(x, y);
          bool plate = std::any_of(plates.begin(), plates.end(), [&](Rgb c) { return Distance(p, c) <= 6; });
          bool white = p.r > 225 && p.g > 225 && p.b > 225;
          ++pixels;
          widget += plate || white;
        }
      }
      ASSERT_GT(pixels, 100) << "opening " << wall["slot"] << " " << o;
      EXPECT_LT(widget, pixels / 20) << "opening " << wall["slot"] << " " << o << ": " << widget << " of " << pixels;
      ++openings;
    }
    EXPECT_EQ(openings, 4);
  }
}

}  // namespace
