// The game's window as a player meets it, through the real binary under Xvfb: the window is named
// and carries the build's icon, pixel for pixel; start-up says in one line what became of sound and
// prints none of the sound libraries' probing; a terminate signal closes it normally.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/render/PngImage.h"

extern char** environ;

namespace qf {
namespace {

namespace fs = std::filesystem;

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The window's _NET_WM_ICON as numbers: width, height, then one ARGB value a pixel.
std::vector<uint32_t> WindowIcon() {
  std::string out = Output("xprop -name Quadfit -notype -len 100000000 32x _NET_WM_ICON 2>/dev/null");
  std::vector<uint32_t> values;
  size_t at = out.find('=');
  if (at == std::string::npos) return values;
  std::istringstream in(out.substr(at + 1));
  for (std::string item; std::getline(in, item, ',');)
    values.push_back(static_cast<uint32_t>(std::stoul(item, nullptr, 0)));
  return values;
}

TEST(WindowStart, NamedWithTheIconAndQuietAboutSound) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  const fs::path dir = fs::temp_directory_path() / ("qf_window_start_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string errors = (dir / "stderr.txt").string();

  std::vector<std::string> args = {QUADFIT_BINARY, "--max-seconds", "120", "--data-dir", (dir / "data").string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // OpenAL Soft's own log level, when set, asks for its messages: not what a player has.
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("ALSOFT_LOGLEVEL=")) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&files);

  // Waits for the window (a bound, not a measure: a loaded machine may take long to start).
  std::vector<uint32_t> icon;
  std::string name;
  int status = 0;
  bool exited = false;
  for (int i = 0; i < 1200 && icon.size() < 2; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    name = Output("xprop -name Quadfit -notype _NET_WM_NAME 2>/dev/null");
    icon = WindowIcon();
  }
  if (!exited) {
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
  }
  EXPECT_FALSE(exited) << "the game ended before its window showed";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a terminate signal closes the window normally";

  EXPECT_NE(name.find("\"Quadfit\""), std::string::npos) << name;
  PngImage expected;
  ASSERT_TRUE(PngImage::Load(QUADFIT_ICON_FILE, expected));
  ASSERT_GE(icon.size(), 2u);
  ASSERT_EQ(icon[0], static_cast<uint32_t>(expected.width));
  ASSERT_EQ(icon[1], static_cast<uint32_t>(expected.height));
  ASSERT_EQ(icon.size(), 2 + expected.rgba.size() / 4);
  size_t differing = 0;
  for (size_t i = 0; i + 2 < icon.size(); ++i) {
    const uint8_t* p = &expected.rgba[i * 4];
    const uint32_t argb = uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    differing += icon[i + 2] != argb;
  }
  EXPECT_EQ(differing, 0u);

  std::ifstream in(errors);
  int audioLines = 0;
  for (std::string line; std::getline(in, line);) {
    audioLines += line.find("] audio: ") != std::string::npos;
    EXPECT_EQ(line.find("ALSA lib"), std::string::npos) << line;
    EXPECT_EQ(line.find("AL lib:"), std::string::npos) << line;
  }
  EXPECT_EQ(audioLines, 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qf
