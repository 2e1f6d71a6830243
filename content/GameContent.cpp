#include "content/GameContent.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "avatar/Player.h"
#include "content/ContentFolder.h"
#include "content/Tuning.h"
#include "course/Group.h"
#include "course/ShapeGenerator.h"
#include "course/WallGenerator.h"
#include "loading/Rotator.h"
#include "platform/audio/ClipWorker.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/ReadLimits.h"
#include "platform/core/SceneObject.h"
#include "platform/physics/BoxCollider.h"
#include "platform/render/MeshRenderer.h"
#include "platform/store/BrowserFiles.h"
#include "platform/ui/Text.h"
#include "run/Names.h"

namespace game {

using nlohmann::json;

namespace {

// Used when the data file cannot be read, so the game still has a course to fly.
constexpr const char* kBuiltInShapes = R"({"shapes": [
  {"name": "Plus", "picture": [".....", "..#..", ".###.", "..#..", "....."]},
  {"name": "Square", "picture": [".....", ".###.", ".###.", ".###.", "....."]},
  {"name": "Bar", "picture": [".....", ".....", "#####", ".....", "....."]},
  {"name": "Pillar", "picture": ["..#..", "..#..", "..#..", "..#..", "..#.."]}
]})";

qf::Template BlockTemplate(std::string name, const qf::MaterialRef& material, qf::Vec3 centre, qf::Vec3 size) {
  return {std::move(name), [material, centre, size](qf::SceneObject& o) {
            o.transform.SetLocalPosition(centre);
            auto& renderer = o.AddComponent<qf::MeshRenderer>(material);
            renderer.size = size;
            o.AddComponent<qf::BoxCollider>().size = size;
          }};
}

// Blocks are [x, y, z, width, height, depth]; `error` says which block is wrong and why.
bool ReadBlocks(const json& blocks, std::vector<std::pair<qf::Vec3, qf::Vec3>>& out, std::string& error) {
  if (!blocks.is_array()) {
    error = "needs a list of blocks";
    return false;
  }
  for (size_t n = 0; n < blocks.size(); ++n) {
    const json& b = blocks[n];
    const std::string which = "block " + std::to_string(n + 1);
    if (!b.is_array() || b.size() != 6) {
      error = which + " is not [x, y, z, width, height, depth]";
      return false;
    }
    float v[6];
    for (int i = 0; i < 6; ++i) {
      if (!b[i].is_number()) {
        error = which + " is not [x, y, z, width, height, depth]";
        return false;
      }
      // A double past float's range does not convert (undefined behaviour): refuse it first.
      const double d = b[i].get<double>();
      if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) {
        error = which + " has a number too large for a float";
        return false;
      }
      v[i] = static_cast<float>(d);
    }
    if (v[3] < 0 || v[4] < 0 || v[5] < 0) {
      error = which + " has a negative size";
      return false;
    }
    out.push_back({{v[0], v[1], v[2]}, {v[3], v[4], v[5]}});
  }
  return true;
}

// How an error names an entry of a list: its place, and its name when it has one.
std::string Entry(size_t index, const json& s) {
  std::string out = "entry " + std::to_string(index + 1);
  if (s.is_object() && s.contains("name") && s["name"].is_string()) out += " (\"" + s["name"].get<std::string>() + "\")";
  return out;
}

// What StartClips began: the worker that fills a heard run's clips in, or a silent run's clips.
struct StartedClips {
  std::unique_ptr<qf::ClipWorker> worker;
  std::optional<qf::ClipSynth::Loaded> silent;
};

StartedClips& Started() {
  static StartedClips started;
  return started;
}

std::string ClipsFile() { return ContentDir() + "/data/clips.json"; }

// The worker that makes a heard run's clips, from the clip cache where it has them; none when
// the recipes cannot be read (ClipSynth::ReadFile then says why).
std::unique_ptr<qf::ClipWorker> MakeWorker() {
  std::string text, error;
  if (!qf::ReadRegularFile(ClipsFile(), qf::kMaxDataFileBytes, text, error)) return nullptr;
  return std::make_unique<qf::ClipWorker>(text, qf::ClipCache(qf::ClipCache::DefaultFolder()));
}

}  // namespace

// The clips started by StartClips, or made now; problems are logged here, on the main thread.
qf::ClipSet TakeClips() {
  StartedClips& started = Started();
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
  // A page without threads makes them here, in the loading scene; what it synthesised goes to
  // the page's storage, so the next visit reads them instead.
  if (!started.worker && !started.silent && (started.worker = MakeWorker())) {
    started.worker->Update();  // what it has to say
    if (started.worker->Synthesised() > 0) qf::BrowserFiles::Persist();
  }
#endif
  if (started.worker) {
    if (!started.worker->Error().empty()) qf::Log::Error("audio: " + ClipsFile() + ": " + started.worker->Error());
    return started.worker->Clips();
  }
  qf::ClipSynth::Loaded loaded = started.silent ? std::move(*started.silent) : qf::ClipSynth::ReadFile(ClipsFile());
  started.silent.reset();
  if (!loaded.error.empty()) qf::Log::Error("audio: " + loaded.error);
  return std::move(loaded.set);
}

bool GameContent::LoadShapes(const std::string& text, std::string& error) {
  if (qf::NestedDeeperThan(text, qf::kMaxDataFileDepth)) {
    error = "nested deeper than " + std::to_string(qf::kMaxDataFileDepth) + " levels";
    return false;
  }
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("shapes") || !doc["shapes"].is_array()) {
    error = "not a shapes file (expected an object with a \"shapes\" array)";
    return false;
  }
  std::vector<std::unique_ptr<Shape>> loaded;
  std::set<std::string> names;
  // Shapes are found by name: a second one of the same name could never be chosen.
  auto newName = [&names, &error](const std::string& where, const std::string& name) {
    if (names.insert(name).second) return true;
    error = where + ": the name \"" + name + "\" is already taken";
    return false;
  };
  const json& list = doc["shapes"];
  for (size_t n = 0; n < list.size(); ++n) {
    const json& s = list[n];
    const std::string where = "shapes " + Entry(n, s);
    if (!s.is_object() || !s.contains("name") || !s["name"].is_string() || !s.contains("picture") ||
        !s["picture"].is_array() || s["picture"].size() != 5) {
      error = where + ": a shape needs a name and a picture of 5 rows";
      return false;
    }
    auto shape = std::make_unique<Shape>();
    shape->name = s["name"].get<std::string>();
    if (!newName(where, shape->name)) return false;
    for (int line = 0; line < 5; ++line) {
      const json& row = s["picture"][line];
      if (!row.is_string() || row.get<std::string>().size() != 5) {
        error = where + ": every picture row has 5 cells";
        return false;
      }
      // The picture's top line is the grid's top row, row 4.
      std::string cells = row.get<std::string>();
      for (int c = 0; c < 5; ++c) {
        if (cells[c] != '#' && cells[c] != '.') {
          error = where + ": picture row " + std::to_string(line + 1) + " has a cell other than '.' or '#'";
          return false;
        }
        shape->rows[4 - line].blocks[c] = cells[c] == '#';
      }
    }
    loaded.push_back(std::move(shape));
  }
  const size_t pictured = loaded.size();
  if (doc.contains("custom") && doc["custom"].is_array()) {
    const json& custom = doc["custom"];
    for (size_t n = 0; n < custom.size(); ++n) {
      const json& s = custom[n];
      const std::string where = "custom " + Entry(n, s);
      std::vector<std::pair<qf::Vec3, qf::Vec3>> avatarBlocks, wallBlocks;
      if (!s.is_object() || !s.contains("name") || !s["name"].is_string()) {
        error = where + ": a custom shape needs a name, avatarBlocks and wallBlocks of [x, y, z, w, h, d]";
        return false;
      }
      std::string blockError;
      if (!ReadBlocks(s.value("avatarBlocks", json()), avatarBlocks, blockError)) {
        error = where + ": avatarBlocks " + blockError;
        return false;
      }
      if (!ReadBlocks(s.value("wallBlocks", json()), wallBlocks, blockError)) {
        error = where + ": wallBlocks " + blockError;
        return false;
      }
      auto shape = std::make_unique<Shape>();
      shape->name = s["name"].get<std::string>();
      if (!newName(where, shape->name)) return false;
      shape->type = Shape::Type::Custom;
      auto avatarTemplate = std::make_unique<qf::Template>();
      avatarTemplate->name = shape->name;
      qf::MaterialRef player = playerMaterial;
      avatarTemplate->build = [avatarBlocks, player](qf::SceneObject& o) {
        for (auto& [centre, size] : avatarBlocks) {
          qf::Template block = BlockTemplate("Block", player, centre, size);
          o.GetEngine().Spawn(block, &o);
        }
      };
      auto wallTemplate = std::make_unique<qf::Template>();
      wallTemplate->name = shape->name + "Wall";
      qf::MaterialRef wallMat = wallMaterial;
      wallTemplate->build = [wallBlocks, wallMat](qf::SceneObject& o) {
        for (auto& [centre, size] : wallBlocks) {
          qf::Template block = BlockTemplate("Block", wallMat, centre, size);
          o.GetEngine().Spawn(block, &o);
        }
      };
      shape->prefabShape = avatarTemplate.get();
      shape->prefabWallShape = wallTemplate.get();
      customTemplates.push_back(std::move(avatarTemplate));
      customTemplates.push_back(std::move(wallTemplate));
      loaded.push_back(std::move(shape));
    }
  }
  if (loaded.size() < 4) {
    error = "at least four shapes are needed (one true wall and three decoys)";
    return false;
  }
  // A group shows four different outlines, or the avatar cannot tell its true wall from a decoy.
  // Each custom shape brings its own wall, so it counts as an outline of its own.
  std::set<std::vector<bool>> outlines;
  bool anyCell = false;
  for (size_t i = 0; i < pictured; ++i) {
    std::vector<bool> cells;
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < 5; ++c) {
        cells.push_back(loaded[i]->Cell(r, c));
        anyCell = anyCell || cells.back();
      }
    }
    outlines.insert(std::move(cells));
  }
  if (pictured > 0 && !anyCell) {
    error = "every picture is empty: no shape has a '#' cell";
    return false;
  }
  if (outlines.size() + (loaded.size() - pictured) < 4) {
    error = "at least four different outlines are needed (one true wall and three decoys); there are " +
            std::to_string(outlines.size() + (loaded.size() - pictured));
    return false;
  }
  shapes = std::move(loaded);
  return true;
}

void GameContent::StartClips(bool heard, qf::Engine* engine) {
  StartedClips& started = Started();
  if (started.worker || started.silent) return;
  if (!heard) {
    // Silence costs a few milliseconds: made here, so no thread runs beside the frames.
    started.silent = qf::ClipSynth::ReadFile(ClipsFile(), qf::ClipSynth::Samples::Silence);
    return;
  }
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
  // A page without threads makes them when they are first taken, in the loading scene.
  (void)engine;
#else
  started.worker = MakeWorker();
  if (started.worker && engine) engine->AddSystem(started.worker.get());
#endif
}

GameContent& GameContent::Get() {
  static GameContent content = [] {
    GameContent c;
    const SceneColors& colors = Tuning::Get().colors;
    c.wallMaterial = qf::Material::Create(colors.wall, "Wall");
    c.playerMaterial = qf::Material::Create(colors.player, "Player");

    std::string path = ContentDir() + "/data/shapes.json";
    std::string text, error;
    if (!qf::ReadRegularFile(path, qf::kMaxDataFileBytes, text, error) || !c.LoadShapes(text, error)) {
      qf::Log::Error("shapes: cannot use " + path + ": " + error + "; flying the built-in shapes");
      std::string unused;
      c.LoadShapes(kBuiltInShapes, unused);
    }

    c.clips = TakeClips();
    c.wallCube = BlockTemplate("Cube", c.wallMaterial, {}, {1, 1, 1});
    c.playerCube = BlockTemplate("Cube", c.playerMaterial, {}, {1, 1, 1});
    return c;
  }();
  static bool templatesBuilt = false;
  if (!templatesBuilt) {
    templatesBuilt = true;
    // A reference to a static: the templates use it without capturing it.
    GameContent& c = content;
    const CourseNumbers course = Tuning::Get().course;  // a copy: the templates live as long as the program
    c.wall = {"Wall", [trigger = course.wallTrigger](qf::SceneObject& o) {
                o.SetTag(std::string(names::kWallTag));
                o.AddComponent<WallGenerator>().prefabCube = &c.wallCube;
                // The wall's own 5 x 5 square; the group's layout stretches it over the quadrant.
                auto& collider = o.AddComponent<qf::BoxCollider>();
                collider.size = trigger;
                collider.isTrigger = true;
              }};
    c.group = {"Group", [course](qf::SceneObject& o) {
                 auto& group = o.AddComponent<Group>();
                 group.prefabWall = &c.wall;
                 group.shapes.clear();
                 group.shapes.reserve(c.shapes.size());
                 for (auto& s : c.shapes) group.shapes.push_back(s.get());
                 group.textDestroyDistance = course.groupLabelDistance;
                 qf::SceneObject& label = o.GetEngine().CreateObject("GroupNumber", &o);
                 label.transform.SetLocalPosition(course.groupLabelPosition);
                 auto& text = label.AddComponent<qf::Text>();
                 text.fontSize = course.groupLabelFontSize;
                 text.color = course.groupLabelColor;
                 group.shapesCounterText = &text;
               }};
    c.avatar = {"Player", [course](qf::SceneObject& o) {
                  auto& builder = o.AddComponent<ShapeGenerator>();
                  builder.prefabCube = &c.playerCube;
                  // One small solid box at the centre: it enters exactly one wall's trigger per pass.
                  o.AddComponent<qf::BoxCollider>().size = course.avatarCollider;
                  o.AddComponent<Player>();
                  auto& rotator = o.AddComponent<Rotator>();
                  rotator.angle = course.avatarSpin;
                }};
  }
  return content;
}

const Shape* GameContent::FindShape(const std::string& name) const {
  for (auto& s : shapes) {
    if (s->name == name) return s.get();
  }
  return nullptr;
}

std::vector<const Shape*> GameContent::AllShapes() const {
  std::vector<const Shape*> out;
  for (auto& s : shapes) out.push_back(s.get());
  return out;
}

}  // namespace game
