// The game binary with no display at all: a headless --screenshot draws offscreen (Mesa's EGL
// surfaceless platform) what the window would, without touching the run's trace; with no OpenGL
// to be had it ends at once with status 2; a windowed start ends at once with status 2 and says
// why. Every run gets an environment with the display variables removed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "content/LogoScene.h"
#include "platform/core/Log.h"
#include "platform/render/PngImage.h"
#include "tests/KeptFiles.h"
#include "tests/NoDisplayEnvironment.h"

using namespace game;  // the game's classes, under test

namespace qf {
namespace {

using test::NoDisplayEnvironment;

namespace fs = std::filesystem;

struct Rgb {
  int r, g, b;
};

int Distance(Rgb a, Rgb b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }

struct Shot {
  PngImage image;
  Rgb At(int x, int y) const {
    const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
    return {p[0], p[1], p[2]};
  }
  int DistinctColours() const {
    std::vector<uint32_t> seen;
    for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
      seen.push_back(image.rgba[i] << 16 | image.rgba[i + 1] << 8 | image.rgba[i + 2]);
    }
    std::sort(seen.begin(), seen.end());
    return static_cast<int>(std::unique(seen.begin(), seen.end()) - seen.begin());
  }
};

struct Outcome {
  int status = -1;  // the exit status, or -1 when the game did not exit by itself
  std::string err;
};

class NoDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qf_headless_shot_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    Log::SetEcho(false);
  }
  void TearDown() override {
    Log::SetEcho(true);
    fs::remove_all(dir);
  }

  // Runs the game with the display variables (and any SDL driver choice) removed, then `extra`
  // added; standard output and error go to files in `dir`.
  Outcome Run(std::vector<std::string> args, const std::vector<std::string>& extra = {}) {
    args.insert(args.begin(), QUADFIT_BINARY);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = NoDisplayEnvironment();
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string out = (dir / "stdout.txt").string(), err = (dir / "stderr.txt").string();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Outcome o;
    int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      return o;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    o.err = text.str();
    return o;
  }

  Shot Load(const fs::path& png) {
    Shot s;
    EXPECT_TRUE(PngImage::Load(png.string(), s.image)) << png;
    return s;
  }

  std::vector<std::string> ReadLines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path dir;
};

// What each scene must show; sizes differ from the default so the frame follows --size.
struct SceneCase {
  const char* scene;
  int width, height;
  std::function<void(const Shot&)> check;
};

TEST_F(NoDisplay, HeadlessScreenshotDrawsTheSceneAtTheRequestedSize) {
  const SceneCase cases[] = {
      {"Logo", 360, 640,
       [](const Shot& s) {
         const int w = s.image.width, h = s.image.height;
         auto byte = [](float channel) { return static_cast<int>(channel * 255 + 0.5f); };
         const Rgb bg{byte(kIntroBackground.r), byte(kIntroBackground.g), byte(kIntroBackground.b)};
         for (auto [x, y] : {std::pair{1, 1}, {w - 2, 1}, {1, h - 2}, {w - 2, h - 2}}) {
           EXPECT_LE(Distance(s.At(x, y), bg), 3) << "corner " << x << "," << y;
         }
         // The logo's tiles sit above the centre and the white title below it: rows are not
         // upside down.
         int brightAbove = 0, brightBelow = 0, tiles = 0;
         for (int y = 0; y < h; ++y) {
           for (int x = 0; x < w; ++x) {
             Rgb p = s.At(x, y);
             bool white = p.r > 230 && p.g > 230 && p.b > 230;
             (y < h / 2 ? brightAbove : brightBelow) += white;
             if (y < h / 2 && y > h / 4 && Distance(p, bg) > 80) ++tiles;
           }
         }
         EXPECT_EQ(brightAbove, 0);
         EXPECT_GT(brightBelow, 500);
         EXPECT_GT(tiles, 2000);
       }},
      {"Game", 360, 640,
       [](const Shot& s) {
         const int w = s.image.width, h = s.image.height;
         // The menu's background fills the top corners alike; the avatar, at the origin the
         // camera looks at, stands out at the centre; the tab bar closes the bottom.
         const Rgb corner = s.At(1, 1);
         EXPECT_LE(Distance(s.At(w - 2, 1), corner), 3);
         EXPECT_GT(Distance(s.At(w / 2, h / 2), corner), 40);
         int avatar = 0;
         for (int y = h / 2 - 20; y < h / 2 + 20; ++y) {
           for (int x = w / 2 - 20; x < w / 2 + 20; ++x) avatar += Distance(s.At(x, y), corner) > 40;
         }
         EXPECT_GT(avatar, 40 * 40 / 2);
         EXPECT_GT(s.DistinctColours(), 200);
       }},
  };
  qf::test::KeptFiles shots("shots");
  for (const SceneCase& c : cases) {
    SCOPED_TRACE(c.scene);
    const fs::path png = dir / (std::string(c.scene) + ".png");
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    Outcome o = Run({"--headless", "--scene", c.scene, "--seed", "1", "--size", size, "--screenshot", png.string(),
                     "--data-dir", (dir / "data").string()});
    EXPECT_EQ(o.status, 0) << o.err;
    ASSERT_TRUE(fs::exists(png)) << o.err;
    Shot s = Load(png);
    ASSERT_EQ(s.image.width, c.width);
    ASSERT_EQ(s.image.height, c.height);
    c.check(s);
    fs::copy_file(png, shots / ("headless_" + std::string(c.scene) + ".png"), fs::copy_options::overwrite_existing);
  }
}

// Drawing only reads the game: a run with a screenshot writes the trace that the same run
// stopped at the same time writes, plus the screenshot's own line.
TEST_F(NoDisplay, HeadlessScreenshotLeavesTheTraceAsItWas) {
  const fs::path script = dir / "run.txt";
  std::ofstream(script) << "wait 1\nclick MainMenue\ndump\nwait 1.5\ndump\nwait 10\n";
  const fs::path data = dir / "data";
  auto run = [&](std::vector<std::string> extra, const fs::path& trace) {
    fs::remove_all(data);
    std::vector<std::string> args = {"--headless", "--scene", "Game", "--seed", "5", "--size", "360x640", "--script",
                                     script.string(), "--trace", trace.string(), "--data-dir", data.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    Outcome o = Run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    return ReadLines(trace);
  };
  const fs::path png = dir / "run.png";
  std::vector<std::string> plain = run({"--max-seconds", "3"}, dir / "plain.jsonl");
  std::vector<std::string> drawn = run({"--screenshot-after", "3", "--screenshot", png.string()}, dir / "drawn.jsonl");
  ASSERT_GT(plain.size(), 10u);
  plain.push_back(R"({"t":3.0,"frame":180,"ev":"log","level":"info","text":"screenshot )" + png.string() + R"("})");
  EXPECT_EQ(drawn, plain);
  // The script started a run: groups were laid out before the frame was drawn.
  auto groups = std::count_if(drawn.begin(), drawn.end(),
                              [](const std::string& l) { return l.find(R"("ev":"group")") != std::string::npos; });
  EXPECT_GE(groups, 1);
  EXPECT_TRUE(fs::exists(png));
}

// A script that ends first leaves no picture: that is a failure, never a silent success.
TEST_F(NoDisplay, HeadlessRunEndingBeforeTheScreenshotFails) {
  const fs::path script = dir / "short.txt", png = dir / "late.png", trace = dir / "trace.jsonl";
  std::ofstream(script) << "wait 0.5\n";
  Outcome o = Run({"--headless", "--scene", "Game", "--script", script.string(), "--screenshot", png.string(),
                   "--trace", trace.string()});
  EXPECT_EQ(o.status, 1);
  EXPECT_FALSE(fs::exists(png));
  std::vector<std::string> lines = ReadLines(trace);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("before the screenshot"), std::string::npos) << lines.back();
}

// The screenshot waits on the clock the run's limit counts: a run paused before it (game time
// standing still) is drawn paused, not cut off with no picture.
TEST_F(NoDisplay, HeadlessScreenshotOfAPausedRunIsTaken) {
  const fs::path script = dir / "pause.txt", png = dir / "paused.png", trace = dir / "trace.jsonl";
  std::ofstream(script) << "wait 1\nclick MainMenue\nuntil run_start 5\nwait 0.3\nkey Pause\nwait 5\n";
  Outcome o = Run({"--headless", "--scene", "Game", "--seed", "2", "--size", "360x640", "--script", script.string(),
                   "--screenshot", png.string(), "--screenshot-after", "3", "--trace", trace.string()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(fs::exists(png));
  std::vector<std::string> lines = ReadLines(trace);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find(R"("ev":"pause")") != std::string::npos; }));
}

TEST_F(NoDisplay, HeadlessScreenshotWithoutOpenGlEndsAtOnceWithStatus2) {
  const fs::path png = dir / "none.png", data = dir / "data";
  // glvnd's libEGL loads only the vendors listed here: none, so EGL has no platform at all.
  Outcome o = Run({"--headless", "--scene", "Game", "--screenshot", png.string(), "--data-dir", data.string()},
                  {"__EGL_VENDOR_LIBRARY_FILENAMES=" + (dir / "no-vendor.json").string()});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("no offscreen OpenGL context for the headless screenshot"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(png));
  // Said before start-up: no store was opened.
  EXPECT_FALSE(fs::exists(data));
}

TEST_F(NoDisplay, WindowedStartEndsAtOnceWithStatus2) {
  struct Case {
    const char* what;
    std::vector<std::string> env;
  };
  const Case cases[] = {
      {"no display variables", {}},
      {"an X display that is not there", {"DISPLAY=:4242"}},
      {"a Wayland display that is not there", {"WAYLAND_DISPLAY=qf-none", "XDG_RUNTIME_DIR=" + dir.string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path data = dir / "data";
    // --max-seconds only keeps a regression (a window run unseen) from running forever.
    Outcome o = Run({"--data-dir", data.string(), "--max-seconds", "5"}, c.env);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "no display (set DISPLAY or use --headless)\n");
    EXPECT_FALSE(fs::exists(data));
  }
}

}  // namespace
}  // namespace qf
