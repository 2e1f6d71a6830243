// The OpenGL renderer in a real window (Mesa's software renderer under Xvfb): pixels of a lit
// cube, the background, text, rounded corners and fills; and the game binary's --screenshot.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app/Window.h"
#include "platform/core/Camera.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/SceneObject.h"
#include "platform/render/Background.h"
#include "platform/render/Material.h"
#include "platform/render/MeshRenderer.h"
#include "platform/render/PngImage.h"
#include "platform/render/Renderer.h"
#include "tests/KeptFiles.h"

extern char** environ;

namespace qf {
namespace {

namespace fs = std::filesystem;

struct Rgb {
  int r, g, b;
};

class RenderScreenshot : public ::testing::Test {
 protected:
  static constexpr Vec2Int kSize{320, 480};

  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    ProcessState::Reset();
    Log::SetEcho(false);
    Window::Settings s;
    s.size = kSize;
    s.vsync = false;
    ASSERT_TRUE(window.Open(engine, s));
    ASSERT_EQ(window.DrawableSize(), kSize);
    SceneObject& cam = engine.CreateObject("Main Camera");
    cam.SetTag("MainCamera");
    camera = &cam.AddComponent<Camera>();
    camera->background = {0.1f, 0.2f, 0.6f, 1};
  }
  void TearDown() override { Log::SetEcho(true); }

  // Draws one frame and reads it back; saved for a look (tests/KeptFiles.h).
  void Shoot(const std::string& name) {
    window.GetRenderer().Render();
    pixels = window.GetRenderer().ReadPixels();
    ASSERT_EQ(pixels.size(), static_cast<size_t>(kSize.x * kSize.y * 3));
    PngImage::Save(shots / (name + ".png"), kSize.x, kSize.y, 3, pixels.data());
  }
  Rgb At(int x, int y) const {
    const uint8_t* p = &pixels[(static_cast<size_t>(y) * kSize.x + x) * 3];
    return {p[0], p[1], p[2]};
  }
  static bool Near(Rgb a, Rgb b, int tolerance = 3) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
  }
  static Rgb Bytes(Color c) {
    return {static_cast<int>(c.r * 255 + 0.5f), static_cast<int>(c.g * 255 + 0.5f), static_cast<int>(c.b * 255 + 0.5f)};
  }

  Engine engine;
  Window window;
  Camera* camera = nullptr;
  std::vector<uint8_t> pixels;
  test::KeptFiles shots{"shots"};
};

TEST_F(RenderScreenshot, ALitCubeOnTheBackgroundWithALabel) {
  auto red = Material::Create({1, 0.2f, 0.1f, 1});
  SceneObject& cube = engine.CreateObject("cube");
  cube.transform.SetPosition({0, 0, 4});
  cube.transform.SetEulerAngles({20, 30, 0});
  cube.AddComponent<MeshRenderer>(red);
  // Off to the right: proves +x is right on screen.
  SceneObject& right = engine.CreateObject("right");
  right.transform.SetPosition({2.2f, 0, 8});
  right.AddComponent<MeshRenderer>(Material::Create({0.1f, 1, 0.2f, 1}));

  UiDrawItem label;
  label.kind = UiDrawItem::Kind::Text;
  label.min = {0, 20};
  label.max = {320, 80};
  label.text = "Score 128";
  label.fontSize = 40;
  label.bold = true;
  label.color = {1, 1, 1, 1};
  window.GetRenderer().SetUiSource([&](UiDrawList& list) { list.items.push_back(label); });
  Shoot("cube_and_label");

  const Rgb bg = Bytes(camera->background);
  Rgb centre = At(kSize.x / 2, kSize.y / 2);
  // Lit: red dominates, darker than full but far from black.
  EXPECT_GT(centre.r, 120);
  EXPECT_LT(centre.g, centre.r / 2);
  EXPECT_LT(centre.b, centre.r / 2);
  EXPECT_TRUE(Near(At(5, kSize.y - 5), bg));
  EXPECT_TRUE(Near(At(kSize.x / 2, kSize.y - 40), bg));
  // The green cube is right of centre, not left.
  auto greenAt = [&](int x) { Rgb p = At(x, kSize.y / 2); return p.g > 150 && p.r < 100; };
  int rightGreen = 0, leftGreen = 0;
  for (int x = 0; x < kSize.x / 2 - 40; ++x) leftGreen += greenAt(x);
  for (int x = kSize.x / 2 + 40; x < kSize.x; ++x) rightGreen += greenAt(x);
  EXPECT_GT(rightGreen, 5);
  EXPECT_EQ(leftGreen, 0);
  // The cube's faces are told apart by the light: more than one shade of red on the cube.
  int shades = 0;
  int lastR = -1;
  for (int y = kSize.y / 2 - 60; y < kSize.y / 2 + 60; y += 4) {
    Rgb p = At(kSize.x / 2 + 10, y);
    if (p.r > 60 && p.b < 60 && std::abs(p.r - lastR) > 12) ++shades, lastR = p.r;
  }
  EXPECT_GE(shades, 2);

  // Glyph pixels in the label's band, and only there; the text is centred.
  int lit = 0, litOutside = 0, minX = kSize.x, maxX = 0;
  for (int y = 0; y < kSize.y / 3; ++y) {
    for (int x = 0; x < kSize.x; ++x) {
      Rgb p = At(x, y);
      bool glyph = p.r > 200 && p.g > 200 && p.b > 200;
      if (!glyph) continue;
      if (y >= 20 && y < 80) {
        ++lit;
        minX = std::min(minX, x), maxX = std::max(maxX, x);
      } else {
        ++litOutside;
      }
    }
  }
  EXPECT_GT(lit, 300);
  EXPECT_EQ(litOutside, 0);
  EXPECT_NEAR((minX + maxX) / 2.0, kSize.x / 2.0, 6);
}

TEST_F(RenderScreenshot, MaterialColourAndBackgroundChangesShowNextFrame) {
  auto shared = Material::Create({1, 0, 0, 1});
  SceneObject& cube = engine.CreateObject("cube");
  cube.transform.SetPosition({0, 0, 3});
  cube.AddComponent<MeshRenderer>(shared);
  Background& background = engine.CreateObject("bg").AddComponent<Background>();
  background.SetColor({0.9f, 0.8f, 0.1f, 1});
  shared->SetColor({0, 0, 3, 1});  // above 1: full strength
  Shoot("recoloured");
  Rgb c = At(kSize.x / 2, kSize.y / 2);
  EXPECT_GT(c.b, 150);
  EXPECT_LT(c.r, 10);
  EXPECT_TRUE(Near(At(3, 3), Bytes(background.color)));
}

TEST_F(RenderScreenshot, RoundedCornersAndFills) {
  auto quad = [](Vec2 mn, Vec2 mx) {
    UiDrawItem q;
    q.min = mn;
    q.max = mx;
    q.color = {1, 1, 1, 1};
    return q;
  };
  UiDrawItem rounded = quad({20, 20}, {140, 100});
  rounded.cornerRadius = 30;
  UiDrawItem horizontal = quad({20, 140}, {220, 180});
  horizontal.fill = UiDrawItem::Fill::Horizontal;
  horizontal.fillAmount = 0.25f;
  UiDrawItem radial = quad({60, 240}, {260, 440});
  radial.fill = UiDrawItem::Fill::Radial;
  radial.fillAmount = 0.25f;
  radial.fillOrigin = 2;  // from the top, clockwise: the top-right quarter
  radial.fillClockwise = true;
  window.GetRenderer().SetUiSource([&](UiDrawList& list) {
    list.items.push_back(rounded);
    list.items.push_back(horizontal);
    list.items.push_back(radial);
  });
  Shoot("ui_shapes");
  const Rgb white{255, 255, 255};
  const Rgb bg = Bytes(camera->background);
  // Rounded: the corner is cut, the middle and the edge's middle are filled.
  EXPECT_TRUE(Near(At(21, 21), bg));
  EXPECT_TRUE(Near(At(80, 60), white));
  EXPECT_TRUE(Near(At(80, 21), white));
  // Horizontal fill from the left: a quarter of 200 pixels.
  EXPECT_TRUE(Near(At(60, 160), white));
  EXPECT_TRUE(Near(At(80, 160), bg));
  // Radial: only the top-right quarter.
  EXPECT_TRUE(Near(At(210, 290), white));
  EXPECT_TRUE(Near(At(110, 290), bg));
  EXPECT_TRUE(Near(At(210, 390), bg));
  EXPECT_TRUE(Near(At(110, 390), bg));
}

// Runs the game binary; `withoutDisplay` removes the display variables from its environment.
// The exit status, or -1 when it did not exit by itself.
int RunGameBinary(std::vector<std::string> args, bool withoutDisplay = false) {
  args.insert(args.begin(), QUADFIT_BINARY);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    std::string_view v = *e;
    if (withoutDisplay && (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY="))) continue;
    envp.push_back(*e);
  }
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GameWindow, ScreenshotOptionWritesAPngOfTheWindowSize) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  fs::path dir = fs::temp_directory_path() / ("qf_render_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string png = (dir / "shot.png").string();
  EXPECT_EQ(RunGameBinary({"--size", "360x640", "--screenshot", png, "--screenshot-after", "0.3", "--data-dir",
                           (dir / "data").string()}),
            0);
  PngImage image;
  ASSERT_TRUE(PngImage::Load(png, image));
  EXPECT_EQ(image.width, 360);
  EXPECT_EQ(image.height, 640);
  fs::copy_file(png, test::KeptFiles("shots") / "game_window.png", fs::copy_options::overwrite_existing);
  fs::remove_all(dir);
}

// The headless screenshot, drawn offscreen with no display, is the window's picture: the same
// renderer, camera, UI and multisampling. Only what moves with the window's own frame times (the
// spinning avatar, the stars) may differ a little.
TEST(GameWindow, HeadlessScreenshotShowsWhatTheWindowShows) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  fs::path dir = fs::temp_directory_path() / ("qf_render_both_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto shoot = [&](const char* name, bool headless) {
    std::string png = (dir / name).string();
    std::vector<std::string> args = {"--scene", "Game", "--seed", "1", "--size", "360x640", "--screenshot", png,
                                     "--data-dir", (dir / name).string() + ".data"};
    if (headless) args.insert(args.begin(), "--headless");
    EXPECT_EQ(RunGameBinary(args, headless), 0) << name;
    PngImage image;
    EXPECT_TRUE(PngImage::Load(png, image)) << name;
    return image;
  };
  PngImage window = shoot("window.png", false);
  PngImage headless = shoot("headless.png", true);
  ASSERT_EQ(window.width, 360);
  ASSERT_EQ(window.height, 640);
  ASSERT_EQ(headless.width, window.width);
  ASSERT_EQ(headless.height, window.height);
  size_t differing = 0;
  for (size_t i = 0; i < window.rgba.size(); i += 4) {
    int d = 0;
    for (size_t k = 0; k < 3; ++k) d = std::max(d, std::abs(window.rgba[i + k] - headless.rgba[i + k]));
    differing += d > 24;
  }
  const size_t pixels = window.rgba.size() / 4;
  EXPECT_LT(differing, pixels * 3 / 100) << differing << " of " << pixels << " pixels differ";
  fs::copy_file(dir / "headless.png", test::KeptFiles("shots") / "game_headless.png",
                fs::copy_options::overwrite_existing);
  fs::remove_all(dir);
}

TEST(WindowPointer, WindowPointsScaleToScreenPixels) {
  struct Case {
    Vec2 in;
    Vec2Int window, screen;
    Vec2 out;
  };
  const Case cases[] = {
      {{10, 20}, {540, 960}, {540, 960}, {10, 20}},
      {{10, 20}, {540, 960}, {1080, 1920}, {20, 40}},  // high DPI: the drawable is twice the window
      {{540, 960}, {540, 960}, {1080, 1920}, {1080, 1920}},
      {{5, 5}, {0, 0}, {100, 100}, {5, 5}},  // a minimised window does not divide by zero
  };
  for (const Case& c : cases) EXPECT_EQ(Window::ToScreen(c.in, c.window, c.screen), c.out);
}

}  // namespace
}  // namespace qf
