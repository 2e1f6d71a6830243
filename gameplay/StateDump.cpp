/*
 * Writes a snapshot of the game into named fields: score and flags, then the avatar, the camera
 * and each group with its walls. Fill reads the live objects, and a missing one leaves a default,
 * a null or an empty entry. For screen positions, boxes are turned into one rectangle in pixels:
 * OpeningOf and ScreenOf choose the boxes, AddBox projects their corners and ScreenRect gathers
 * the result.
 */
#include "gameplay/StateDump.h"

#include <algorithm>
#include <optional>

#include "avatar/Movement.h"
#include "avatar/Player.h"
#include "course/Group.h"
#include "course/GroupsSpawner.h"
#include "course/WallGenerator.h"
#include "gameplay/GameManager.h"
#include "menus/ScreenManager.h"
#include "platform/core/Camera.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/physics/BoxCollider.h"
#include "platform/render/ParticleSystem.h"
#include "platform/store/SettingsStore.h"
#include "progression/LevelsManager.h"
#include "progression/ScoringManager.h"

namespace game {

using Fields = qf::Trace::Fields;

namespace {
Fields Vec(qf::Vec3 v) { return Fields::array({v.x, v.y, v.z}); }

// Grows a screen rectangle (min x, min y, max x, max y) by the box [lo, hi] of `space` as the
// camera sees it; false when a corner lies behind the camera.
bool AddBox(const qf::Camera& cam, const qf::Affine& space, qf::Vec3 lo, qf::Vec3 hi, float (&r)[4]) {
  // Bits 0, 1 and 2 of i choose hi or lo for x, y and z: i = 5 is hi.x, lo.y, hi.z. All eight
  // corners are needed, since rotation and perspective can put any of them at the rectangle's
  // edge.
  for (int i = 0; i < 8; ++i) {
    qf::Vec3 corner{i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z};
    std::optional<qf::Vec3> p = cam.WorldToScreenPoint(space.Point(corner));
    // r may already have grown by some corners here, so a caller must drop the rectangle on false,
    // as ScreenRect does through seen.
    if (!p) return false;
    r[0] = std::min(r[0], p->x);
    r[1] = std::min(r[1], p->y);
    r[2] = std::max(r[2], p->x);
    r[3] = std::max(r[3], p->y);
  }
  return true;
}

struct ScreenRect {
  // Starts inside out, so the first point sets both ends; if nothing is added, r[0] stays above
  // r[2] and Json gives null.
  float r[4] = {1e30f, 1e30f, -1e30f, -1e30f};
  bool seen = true;
  void Add(const qf::Camera& cam, const qf::Affine& space, qf::Vec3 lo, qf::Vec3 hi) {
    // One box that fails keeps seen false for good, whatever is added later.
    seen = AddBox(cam, space, lo, hi, r) && seen;
  }
  // [x, y, w, h] in pixels, or null when nothing was added or a part lies behind the camera.
  Fields Json() const {
    if (!seen || r[0] > r[2]) return nullptr;
    // Corners (100, 50) and (180, 90) come out as [100, 50, 80, 40].
    return Fields::array({r[0], r[1], r[2] - r[0], r[3] - r[1]});
  }
};

// The wall's opening: the cells of its outline, each a unit cube around its cell's place.
Fields OpeningOf(const qf::Camera* cam, const WallGenerator& w) {
  if (!cam || !w.shape) return nullptr;
  ScreenRect rect;
  qf::Affine space = w.GetTransform().LocalToWorld();
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 5; ++c) {
      if (!w.shape->Cell(r, c)) continue;
      qf::Vec3 p = Shape::CellPosition(r, c);
      // Half a unit each way from the cell's place. The rectangle bounds all the outline's cells
      // together, including any gaps between them.
      rect.Add(*cam, space, p - qf::Vec3{0.5f, 0.5f, 0.5f}, p + qf::Vec3{0.5f, 0.5f, 0.5f});
    }
  }
  return rect.Json();
}

// The avatar: every cube it is built of.
Fields ScreenOf(const qf::Camera* cam, const qf::SceneObject& avatar) {
  if (!cam) return nullptr;
  ScreenRect rect;
  for (int i = 0; i < avatar.ChildCount(); ++i) {
    const qf::SceneObject& cube = avatar.Child(i);
    // Inactive or destroyed cubes would stretch the rectangle past the visible avatar. The "cubes"
    // count in Fill still takes in every child.
    if (!cube.ActiveSelf() || cube.IsDestroyed()) continue;
    rect.Add(*cam, cube.transform.LocalToWorld(), {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f});
  }
  return rect.Json();
}
}  // namespace

void StateDump::Fill(Fields& state) {
  GameManager* gm = GameManager::instance.Get();
  Player* player = gm ? gm->player.Get() : nullptr;
  qf::SettingsStore& store = qf::SettingsStore::Current();
  ScoringManager* scoring = gm ? gm->scoringManager.Get() : nullptr;
  const RunState* run = gm ? gm->run.get() : nullptr;
  // The run's score is used only with a ScoringManager present; otherwise the avatar's passed
  // walls stand in, or 0 without an avatar.
  state["score"] = scoring && run ? run->score : (player ? player->passedWalls : 0);
  // Comes from the settings store, so it needs no GameManager.
  state["best"] = store.GetInt("BestScore");
  state["level_index"] = LevelsManager::CurrentLevelIndex();
  state["passed_walls"] = gm && gm->levelsManager && run ? run->levelWalls : 0;
  state["screens_ready"] = ScreenManager::screensAreReady;
  state["game_running"] = GameManager::gameIsRunning;
  state["game_over"] = GameManager::gameOver;
  state["revived"] = run ? run->revived : false;
  state["stars_speed"] = gm && gm->stars ? gm->stars->GetStartSpeed() : 0.0f;

  const qf::Camera* cam = qf::Engine::Current().MainCamera();
  Fields avatar = Fields::object();
  if (player) {
    qf::Transform& t = player->GetTransform();
    avatar["pos"] = Vec(t.Position());
    avatar["rot"] = Vec(t.EulerAngles());
    avatar["flying"] = player->Object().GetComponent<Movement>() != nullptr;
    avatar["shape"] = ShapeName(player->shape);
    avatar["cubes"] = player->Object().ChildCount();
    avatar["screen"] = ScreenOf(cam, player->Object());
  }
  state["avatar"] = avatar;

  Fields camera = Fields::object();
  if (cam) camera["pos"] = Vec(cam->GetTransform().Position());
  state["camera"] = camera;

  Fields groups = Fields::array();
  if (GroupsSpawner* spawner = GroupsSpawner::instance.Get()) {
    const qf::SceneObject& course = spawner->Object();
    for (int i = 0; i < course.ChildCount(); ++i) {
      const Group* g = course.Child(i).GetComponent<Group>();
      if (!g) continue;
      Fields walls = Fields::array();
      // Empty slots are skipped, so the list can hold fewer than four walls; each entry therefore
      // carries its slot number.
      for (int slot = 0; slot < 4; ++slot) {
        const WallGenerator* w = g->walls[slot].Get();
        if (!w) continue;
        qf::Vec3 p = w->GetTransform().LocalPosition();
        walls.push_back({{"slot", slot},
                         {"shape", ShapeName(w->shape)},
                         {"pos", Fields::array({p.x, p.y})},
                         {"cubes", w->Object().ChildCount()},
                         {"armed", w->Object().GetComponent<qf::BoxCollider>() != nullptr},
                         {"opening", OpeningOf(cam, *w)}});
      }
      groups.push_back({{"num", g->Num()},
                        {"z", g->GetTransform().Position().z},
                        {"true_slot", g->TrueSlot()},
                        {"walls", walls}});
    }
  }
  state["groups"] = groups;
}

}  // namespace game
