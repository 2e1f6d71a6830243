// The game's window driven by real X input (xdotool) is recorded and replayed headless to the same
// trace; F11 and Alt+Enter toggle full screen at the desktop's size, and the window comes back where
// and as it was left, moved onto a display when its place is on none.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app/Window.h"
#include "platform/store/SettingsStore.h"

extern char** environ;

namespace qf {
namespace {

namespace fs = std::filesystem;

pid_t Start(std::vector<std::string> args, const std::string& errors) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Xdo(const std::string& args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0; }

// Waits for the game's window to show and take input (a bound, not a measure).
bool WaitForWindow(pid_t pid) {
  for (int i = 0; i < 1200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
    if (Xdo("search --name '^Quadfit$'")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::vector<std::string> GameEvents(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (nlohmann::json::parse(line)["ev"] != "log") out.push_back(line);
  }
  return out;
}

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int Count(const std::string& text, const std::string& line) {
  int n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

class WindowReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool (scripts/setup)";
    dir_ = fs::temp_directory_path() / ("qf_window_replay_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(Path("long.txt")) << "wait 120\n";
  }
  void TearDown() override {
    if (!dir_.empty() && !HasFailure()) fs::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(WindowReplay, RealInputIsRecordedAndReplaysHeadlessToTheSameTrace) {
  pid_t pid =
      Start({QUADFIT_BINARY, "--scene", "Game", "--script", Path("long.txt"), "--size", "540x960", "--network", "off",
             "--data-dir", Path("data"), "--trace", Path("window.jsonl"), "--record", Path("session.txt")},
            Path("stderr.txt"));
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForWindow(pid)) << Read(Path("stderr.txt"));
  const std::string w = "--window $(xdotool search --name '^Quadfit$' | head -1)";
  // A click, a run started with Return and steered with keys; full screen and back both ways, a drag.
  Xdo("sleep 0.5 mousemove " + w + " 270 420 click 1");
  Xdo("sleep 0.3 key " + w + " Return");
  Xdo("sleep 0.8 key " + w + " q");
  Xdo("sleep 0.3 key " + w + " F11");
  Xdo("sleep 0.5 key " + w + " w");
  Xdo("sleep 0.3 key " + w + " F11");
  Xdo("sleep 0.5 key " + w + " alt+Return");
  Xdo("sleep 0.5 key " + w + " alt+Return");
  Xdo("sleep 0.3 mousemove " + w + " 100 800 mousedown 1 sleep 0.1 mousemove " + w + " 130 760 sleep 0.1 mouseup 1");
  Xdo("sleep 0.3 key " + w + " a");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(pid, SIGTERM);  // closes the window: the session ends normally
  ASSERT_EQ(Wait(pid), 0) << Read(Path("stderr.txt"));

  const std::string recording = Read(Path("session.txt"));
  // Full screen is the desktop's size, taken as a resize at its frame, and back; Alt+Enter's Return
  // never reaches the game (the one Return started the run); the keys and the presses are there.
  EXPECT_GE(Count(recording, "\nsize 1280x1024\n"), 2) << recording.substr(0, 2000);
  EXPECT_GE(Count(recording, "\nsize 540x960\n"), 2);
  EXPECT_EQ(Count(recording, "\nkey Return\n") + Count(recording, "\nkeydown Return\n"), 1);
  EXPECT_EQ(Count(recording, "Return"),
            Count(recording, "\nkey Return\n") + 2 * Count(recording, "\nkeydown Return\n"));
  EXPECT_GE(Count(recording, "\nkey Q\n") + Count(recording, "\nkeydown Q\n"), 1);
  EXPECT_GE(Count(recording, "\ndown "), 2);
  EXPECT_GE(Count(recording, "\nup "), 2);

  ASSERT_EQ(Wait(Start({QUADFIT_BINARY, "--headless", "--network", "off", "--script", Path("session.txt"), "--trace",
                        Path("replay.jsonl")},
                       Path("replay-stderr.txt"))),
            0)
      << Read(Path("replay-stderr.txt"));
  const auto window = GameEvents(Path("window.jsonl"));
  EXPECT_EQ(GameEvents(Path("replay.jsonl")), window);
  EXPECT_NE(Read(Path("window.jsonl")).find("\"ev\":\"run_start\""), std::string::npos);
  EXPECT_NE(Read(Path("window.jsonl")).find("\"ev\":\"steer\""), std::string::npos);

  // Left windowed at the size it was given.
  SettingsStore store(Path("data"));
  EXPECT_EQ(store.GetInt("Window.Width"), 540);
  EXPECT_EQ(store.GetInt("Window.Height"), 960);
  EXPECT_EQ(store.GetInt("Window.Fullscreen"), 0);
}

TEST_F(WindowReplay, TheWindowComesBackAsItWasLeftOnADisplayThatExists) {
  struct Case {
    int x, y, width, height, fullscreen;
    int wantX, wantY, wantWidth, wantHeight;  // as stored after the next start
  };
  // The screen is 1280x1024: a place that fits is kept, one off every display is centred, a size
  // larger than the display shrinks to it; full screen comes back full screen.
  for (Case c : {Case{100, 50, 600, 700, 0, 100, 50, 600, 700}, Case{5000, -4000, 600, 700, 0, 340, 162, 600, 700},
                 Case{10, 10, 3000, 600, 0, 0, 10, 1280, 600}, Case{-300, 900, 600, 700, 0, 0, 324, 600, 700},
                 Case{20, 30, 500, 500, 1, 20, 30, 500, 500}}) {
    fs::remove_all(Path("data"));
    {
      SettingsStore store(Path("data"));
      SettingsStore::SetCurrent(&store);
      Window::StorePlacement({{c.x, c.y}, {c.width, c.height}, c.fullscreen != 0, {}});
      SettingsStore::SetCurrent(nullptr);
    }
    std::ofstream(Path("dump.txt")) << "wait 0.3\ndump\n";
    pid_t pid = Start({QUADFIT_BINARY, "--scene", "Game", "--script", Path("dump.txt"), "--network", "off",
                       "--data-dir", Path("data"), "--trace", Path("trace.jsonl")},
                      Path("stderr.txt"));
    ASSERT_GT(pid, 0);
    ASSERT_EQ(Wait(pid), 0) << Read(Path("stderr.txt"));
    // The game's screen is the window's drawable: the full screen's while full screen.
    nlohmann::json canvas;
    std::ifstream trace(Path("trace.jsonl"));
    for (std::string line; std::getline(trace, line);) {
      auto row = nlohmann::json::parse(line);
      if (row["ev"] == "state") canvas = row["rects"]["Canvas"];
    }
    ASSERT_TRUE(canvas.is_array()) << c.x << "," << c.y;
    EXPECT_NEAR(canvas[2].get<double>(), c.fullscreen ? 1280 : c.wantWidth, 0.01) << c.x << "," << c.y;
    EXPECT_NEAR(canvas[3].get<double>(), c.fullscreen ? 1024 : c.wantHeight, 0.01) << c.x << "," << c.y;
    SettingsStore store(Path("data"));
    EXPECT_EQ(store.GetInt("Window.X"), c.wantX) << c.x << "," << c.y;
    EXPECT_EQ(store.GetInt("Window.Y"), c.wantY) << c.x << "," << c.y;
    EXPECT_EQ(store.GetInt("Window.Width"), c.wantWidth) << c.x << "," << c.y;
    EXPECT_EQ(store.GetInt("Window.Height"), c.wantHeight) << c.x << "," << c.y;
    EXPECT_EQ(store.GetInt("Window.Fullscreen"), c.fullscreen) << c.x << "," << c.y;
  }
}

// A window manager puts a new window's frame where the window asks to be, and reports the client
// area inside it. What a start stores, the next start asks for: the place stays the same start
// after start, and a frame is kept whole on the display.
TEST(WindowPlacement, AFramedWindowComesBackWhereItWasAndWholeOnItsDisplay) {
  const Window::Frame frame{20, 1, 5, 1};  // a title bar and thin borders
  const std::vector<Window::Area> display = {{0, 0, 1280, 1024}};
  Vec2Int asked{370, 32};
  for (int start = 0; start < 9; ++start) {
    const Vec2Int client{asked.x + frame.left, asked.y + frame.top};  // the window manager's doing
    asked = Window::FrameOrigin(client, frame);
    EXPECT_EQ(asked, (Vec2Int{370, 32})) << start;
  }
  struct Case {
    Vec2Int position, size;
    Vec2Int wantPosition, wantSize;
  };
  const Case cases[] = {
      {{370, 32}, {540, 960}, {370, 32}, {540, 960}},       // fits, frame and all
      {{370, 100}, {540, 960}, {370, 39}, {540, 960}},      // the frame's bottom would leave the display
      {{1000, 10}, {540, 600}, {738, 10}, {540, 600}},      // so would its right side
      {{0, 0}, {1280, 1024}, {0, 0}, {1278, 999}},          // as large as the display: shrunk by the frame
      {{5000, 5000}, {540, 960}, {369, 19}, {540, 960}},    // off every display: centred, frame and all
  };
  for (const Case& c : cases) {
    auto fitted = Window::FitToDisplays({c.position, c.size, false, frame}, display);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->position, c.wantPosition) << c.position.x << "," << c.position.y;
    EXPECT_EQ(fitted->size, c.wantSize) << c.position.x << "," << c.position.y;
  }
}

}  // namespace
}  // namespace qf
