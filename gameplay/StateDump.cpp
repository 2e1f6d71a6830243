#include "gameplay/StateDump.h"

#include "course/Group.h"
#include "course/GroupsSpawner.h"
#include "course/WallGenerator.h"
#include "gameplay/GameManager.h"
#include "gameplay/LosingManager.h"
#include "gameplay/Movement.h"
#include "gameplay/Player.h"
#include "menus/ScreenManager.h"
#include "platform/core/Camera.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/physics/BoxCollider.h"
#include "platform/render/ParticleSystem.h"
#include "platform/store/SettingsStore.h"
#include "progression/LevelsManager.h"
#include "progression/ScoringManager.h"

using Fields = qf::Trace::Fields;

namespace {
Fields Vec(qf::Vec3 v) { return Fields::array({v.x, v.y, v.z}); }
}  // namespace

void StateDump::Fill(Fields& state) {
  GameManager* gm = GameManager::instance.Get();
  Player* player = gm ? gm->player.Get() : nullptr;
  qf::SettingsStore& store = qf::SettingsStore::Current();
  ScoringManager* scoring = gm ? gm->scoringManager.Get() : nullptr;
  LevelsManager* levels = gm ? gm->levelsManager.Get() : nullptr;
  LosingManager* losing = gm ? gm->losingManager.Get() : nullptr;
  state["score"] = scoring ? scoring->currentScore : (player ? player->passedWalls : 0);
  state["best"] = store.GetInt("BestScore");
  state["level_index"] = LevelsManager::CurrentLevelIndex();
  state["passed_walls"] = levels ? levels->passedWallsCount : 0;
  state["screens_ready"] = ScreenManager::screensAreReady;
  state["game_running"] = GameManager::gameIsRunning;
  state["game_over"] = GameManager::gameOver;
  state["revived"] = losing ? losing->revived : false;
  state["stars_speed"] = gm && gm->stars ? gm->stars->GetStartSpeed() : 0.0f;

  Fields avatar = Fields::object();
  if (player) {
    qf::Transform& t = player->GetTransform();
    avatar["pos"] = Vec(t.Position());
    avatar["rot"] = Vec(t.EulerAngles());
    avatar["flying"] = player->Object().GetComponent<Movement>() != nullptr;
    avatar["shape"] = ShapeName(player->shape);
    avatar["cubes"] = player->Object().ChildCount();
  }
  state["avatar"] = avatar;

  Fields camera = Fields::object();
  if (qf::Camera* cam = qf::Engine::Current().MainCamera()) camera["pos"] = Vec(cam->GetTransform().Position());
  state["camera"] = camera;

  Fields groups = Fields::array();
  if (GroupsSpawner* spawner = GroupsSpawner::instance.Get()) {
    const qf::SceneObject& course = spawner->Object();
    for (int i = 0; i < course.ChildCount(); ++i) {
      const Group* g = course.Child(i).GetComponent<Group>();
      if (!g) continue;
      Fields walls = Fields::array();
      for (int slot = 0; slot < 4; ++slot) {
        const WallGenerator* w = g->walls[slot].Get();
        if (!w) continue;
        qf::Vec3 p = w->GetTransform().LocalPosition();
        walls.push_back({{"slot", slot},
                         {"shape", ShapeName(w->shape)},
                         {"pos", Fields::array({p.x, p.y})},
                         {"cubes", w->Object().ChildCount()},
                         {"armed", w->Object().GetComponent<qf::BoxCollider>() != nullptr}});
      }
      groups.push_back({{"num", g->Num()},
                        {"z", g->GetTransform().Position().z},
                        {"true_slot", g->TrueSlot()},
                        {"walls", walls}});
    }
  }
  state["groups"] = groups;
}
