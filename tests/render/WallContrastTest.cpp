// Walls read in every level colour: the real game scene, drawn offscreen (Mesa's EGL surfaceless
// platform, no display) by the window's renderer at the start of a run, once for each colour of
// the level table. For every wall of the group ahead, the luminance contrast (WCAG 2.1's, as its
// non-text contrast asks: at least 3:1) between its lit face and the background round it, and
// between its face and its opening, measured on the pixels drawn.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "content/GameContent.h"
#include "content/Scenes.h"
#include "content/Tuning.h"
#include "course/Group.h"
#include "course/GroupsSpawner.h"
#include "course/WallGenerator.h"
#include "platform/app/App.h"
#include "platform/app/ContentPath.h"
#include "platform/core/Camera.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/SceneObject.h"
#include "platform/core/Trace.h"
#include "platform/input/Input.h"
#include "platform/render/Background.h"
#include "platform/render/OffscreenContext.h"
#include "platform/render/Renderer.h"

using namespace game;  // the game's classes, under test

namespace {

constexpr double kRequired = 3.0;

// One level colour's worst wall at one size.
struct Reading {
  double faceToBackground = 1e9, faceToOpening = 1e9;
};

struct Frame {
  qf::Vec2Int size;
  std::vector<uint8_t> rgb;
  // The relative luminance of the median of the 3 x 3 pixels round a point; none off the screen.
  std::optional<double> LuminanceAt(qf::Vec3 screen) const {
    const int cx = static_cast<int>(screen.x), cy = static_cast<int>(screen.y);
    if (cx < 1 || cy < 1 || cx >= size.x - 1 || cy >= size.y - 1) return std::nullopt;
    std::vector<double> around;
    for (int y = cy - 1; y <= cy + 1; ++y) {
      for (int x = cx - 1; x <= cx + 1; ++x) {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * size.x + x) * 3];
        around.push_back(qf::RelativeLuminance({p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1}));
      }
    }
    std::nth_element(around.begin(), around.begin() + 4, around.end());
    return around[4];
  }
};

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

double Contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

// The walls of the group ahead, measured on `frame`: the face at its solid cells' centres, the
// opening at its open cells', the background at the ring of cells just outside the wall.
void Measure(const Frame& frame, const qf::Camera& camera, Reading& worst, int& walls) {
  const GroupsSpawner* spawner = GroupsSpawner::instance.Get();
  ASSERT_NE(spawner, nullptr);
  const Group* ahead = nullptr;
  const float eye = camera.GetTransform().Position().z;
  const qf::SceneObject& course = spawner->Object();
  for (int i = 0; i < course.ChildCount(); ++i) {
    const Group* g = course.Child(i).GetComponent<Group>();
    const float z = g ? g->GetTransform().Position().z : 0;
    if (g && z > eye && (!ahead || z < ahead->GetTransform().Position().z)) ahead = g;
  }
  ASSERT_NE(ahead, nullptr);
  for (const auto& ref : ahead->walls) {
    const WallGenerator* wall = ref.Get();
    if (!wall || !wall->shape) continue;
    const qf::Affine space = wall->GetTransform().LocalToWorld();
    std::vector<double> face, opening, around;
    for (int r = -1; r <= 5; ++r) {
      for (int c = -1; c <= 5; ++c) {
        // The cell's centre on the wall's side that faces the camera.
        qf::Vec3 local = Shape::CellPosition(r, c) + qf::Vec3{0, 0, -0.5f};
        std::optional<qf::Vec3> screen = camera.WorldToScreenPoint(space.Point(local));
        std::optional<double> l = screen ? frame.LuminanceAt(*screen) : std::nullopt;
        if (!l) continue;
        const bool inside = r >= 0 && r < 5 && c >= 0 && c < 5;
        (!inside ? around : wall->shape->Cell(r, c) ? opening : face).push_back(*l);
      }
    }
    ASSERT_FALSE(face.empty());
    ASSERT_FALSE(opening.empty());
    ASSERT_FALSE(around.empty());
    worst.faceToBackground = std::min(worst.faceToBackground, Contrast(Median(face), Median(around)));
    worst.faceToOpening = std::min(worst.faceToOpening, Contrast(Median(face), Median(opening)));
    ++walls;
  }
}

// Runs the game scene headless to the moment the first group stands ahead, there draws it in each
// colour (walls, avatar and background recoloured as a level recolours them) and measures it.
std::vector<Reading> MeasureAt(qf::Vec2Int size, const std::vector<qf::Color>& colors) {
  qf::ProcessState::Reset();
  qf::Input::Reset();
  qf::Log::SetEcho(false);
  char tmpl[] = "/tmp/quadfit-contrast-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  std::ofstream(dir / "script.txt") << "wait 0.5\nclick MainMenue\nuntil run_start\nwait 0.5\n";
  const std::string sizeText = std::to_string(size.x) + "x" + std::to_string(size.y);
  std::vector<std::string> args = {"quadfit", "--headless", "--scene",   "Game",
                                   "--seed",  "2",          "--network", "off",
                                   "--size",  sizeText,     "--script",  (dir / "script.txt").string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());

  std::vector<Reading> readings(colors.size());
  qf::OffscreenContext context;
  std::unique_ptr<qf::Renderer> renderer;
  std::string error;
  int walls = 0;
  // In the draw step of the script's last frame, where a window draws.
  struct AtTheEnd : qf::EngineSystem {
    std::function<void()> draw;
    void Draw() override { draw(); }
  } atTheEnd;
  double runStart = -1;
  bool measured = false;
  int listener = qf::Trace::AddListener([&](std::string_view ev, const qf::Trace::Fields&) {
    if (ev == "run_start") runStart = qf::Engine::Current().Time();
  });
  atTheEnd.draw = [&] {
    qf::Engine& engine = qf::Engine::Current();
    if (measured || runStart < 0 || engine.Time() < runStart + 0.45) return;
    measured = true;
    const qf::Camera* camera = engine.MainCamera();
    ASSERT_NE(camera, nullptr);
    GameContent& content = GameContent::Get();
    qf::Background* background = qf::Background::Current();
    ASSERT_NE(background, nullptr);
    for (size_t i = 0; i < colors.size(); ++i) {
      content.wallMaterial->SetColor(colors[i]);
      content.playerMaterial->SetColor(colors[i]);
      background->SetColor(colors[i]);
      renderer->Render();
      Frame frame{size, renderer->ReadPixels()};
      Measure(frame, *camera, readings[i], walls);
    }
  };
  qf::GameSetup setup;
  setup.registerScenes = RegisterScenes;
  setup.start = [&](qf::Engine& engine, const qf::Options&) {
    GameContent::StartClips(false);
    if (!context.Open(size, error)) return;
    renderer = std::make_unique<qf::Renderer>();
    if (!renderer->Init(qf::LocateContentDir(QUADFIT_CONTENT_DIR))) return;
    renderer->SetViewport(size);
    engine.AddSystem(&atTheEnd);
  };
  int status = qf::RunGame(static_cast<int>(argv.size()), argv.data(), setup);
  qf::Trace::RemoveListener(listener);
  renderer.reset();
  std::filesystem::remove_all(dir);
  qf::Log::SetEcho(true);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_TRUE(measured);
  EXPECT_EQ(walls, static_cast<int>(colors.size()) * 4);
  return readings;
}

TEST(WallContrast, WallsStandOffTheBackgroundAndTheirOpeningsInEveryLevelColour) {
  const LevelTable& table = Tuning::Get().levels;
  std::vector<qf::Color> colors = {table.firstColor};
  colors.insert(colors.end(), table.colors.begin(), table.colors.end());
  const qf::Vec2Int sizes[] = {{540, 960}, {1280, 720}};
  std::vector<std::vector<Reading>> bySize;
  for (qf::Vec2Int size : sizes) bySize.push_back(MeasureAt(size, colors));

  std::printf("level colour                 face/background   face/opening   (worst wall; 540x960, 1280x720)\n");
  double worst = 1e9;
  for (size_t i = 0; i < colors.size(); ++i) {
    const qf::Color& c = colors[i];
    std::printf("%-5s [%.2f %.2f %.2f]   ", i == 0 ? "first" : std::to_string(i).c_str(), c.r, c.g, c.b);
    for (bool opening : {false, true}) {
      for (const std::vector<Reading>& readings : bySize) {
        double v = opening ? readings[i].faceToOpening : readings[i].faceToBackground;
        worst = std::min(worst, v);
        std::printf("%6.2f", v);
      }
      std::printf("   ");
    }
    std::printf("\n");
  }
  std::printf("worst contrast %.2f:1 (at least %.1f:1 needed)\n", worst, kRequired);
  for (size_t s = 0; s < bySize.size(); ++s) {
    for (size_t i = 0; i < colors.size(); ++i) {
      SCOPED_TRACE("level colour " + std::to_string(i) + " at " + std::to_string(sizes[s].x) + "x" +
                   std::to_string(sizes[s].y));
      EXPECT_GE(bySize[s][i].faceToBackground, kRequired) << "a wall's face against the background";
      EXPECT_GE(bySize[s][i].faceToOpening, kRequired) << "a wall's face against its opening";
    }
  }
}

}  // namespace
