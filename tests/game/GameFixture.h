#pragma once
// A small course without the full scene: the scene's camera (a 60 degree view, here on a 1:2
// screen, so the view size is 14.43 x 28.87) and course, a controller and templates of plain
// colliders.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "avatar/CameraController.h"
#include "avatar/Movement.h"
#include "avatar/Player.h"
#include "content/GameContent.h"
#include "content/GameSceneParts.h"
#include "content/RunWiring.h"
#include "course/Group.h"
#include "course/GroupsSpawner.h"
#include "course/Shape.h"
#include "course/ShapeGenerator.h"
#include "course/WallGenerator.h"
#include "gameplay/GameManager.h"
#include "loading/Rotator.h"
#include "platform/core/Camera.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/Random.h"
#include "platform/core/SceneObject.h"
#include "platform/core/Trace.h"
#include "platform/input/Input.h"
#include "platform/physics/BoxCollider.h"
#include "platform/physics/PhysicsSystem.h"
#include "platform/physics/RigidBody.h"
#include "platform/store/SettingsStore.h"
#include "platform/ui/Text.h"

using namespace game;  // the game's classes, under test

namespace game_test {

// A shape from a picture, top row first ('#' inside the outline).
inline std::unique_ptr<Shape> MakeShape(std::string name, std::vector<std::string> picture) {
  auto s = std::make_unique<Shape>();
  s->name = std::move(name);
  for (int line = 0; line < 5; ++line) {
    for (int c = 0; c < 5; ++c) s->rows[4 - line].blocks[c] = picture[line][c] == '#';
  }
  return s;
}

// An engine as a fresh process has it, with input and physics, an in-memory store and a fixed
// seed, on a 1:2 screen.
class FreshEngineFixture : public ::testing::Test {
 protected:
  FreshEngineFixture() {
    qf::ProcessState::Reset();
    qf::Input::Reset();
    qf::Log::SetEcho(false);
    qf::SettingsStore::SetCurrent(&store);
    qf::Random::Seed(11);
    engine.AddSystem(&input);
    engine.AddSystem(&physics);
    engine.SetScreenSize({500, 1000});
  }
  ~FreshEngineFixture() override {
    qf::SettingsStore::SetCurrent(nullptr);
    qf::Log::SetEcho(true);
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) engine.RunFrame(0.02);
  }

  qf::SettingsStore store;  // in memory
  qf::InputSystem input;
  qf::PhysicsSystem physics;
  qf::Engine engine;
};

class CourseFixture : public FreshEngineFixture {
 protected:
  CourseFixture() {
    listener = qf::Trace::AddListener([this](std::string_view ev, const qf::Trace::Fields& f) {
      events.push_back({std::string(ev), f});
    });

    A = MakeShape("A", {".....", "..#..", ".###.", "..#..", "....."});
    B = MakeShape("B", {".....", ".###.", ".###.", ".###.", "....."});
    C = MakeShape("C", {".....", ".....", "#####", ".....", "....."});
    D = MakeShape("D", {"..#..", "..#..", "..#..", "..#..", "..#.."});

    // The shipped cube, wall and avatar templates: what a pass or a loss is judged by.
    cube = GameContent::Get().playerCube;
    wall = GameContent::Get().wall;
    avatar = GameContent::Get().avatar;
    group = {"Group", [this](qf::SceneObject& o) {
               auto& g = o.AddComponent<Group>();
               g.prefabWall = &wall;
               g.shapes.assign(candidates.begin(), candidates.end());
             }};
    candidates = {A.get(), B.get(), C.get(), D.get()};
    Group::trueShape = A.get();

    // The game scene's own camera and course, the course laying out the test's groups.
    camera = BuildCamera(engine).object->GetComponent<CameraController>();
    spawner = &BuildCourse(engine, group);
    engine.RunFrame(0.02);  // the spawner starts
  }
  ~CourseFixture() override { qf::Trace::RemoveListener(listener); }

  // The controller; with `withAvatar` it spawns the avatar at its creation.
  // `wired`: the run's parts hear its events; a fixture that adds parts of its own wires them all
  // at once instead, in the scene's order.
  GameManager& Controller(bool withAvatar, bool wired = true) {
    qf::Template t{"GameController", [this, withAvatar](qf::SceneObject& o) {
                     o.SetTag("GameController");
                     auto& gm = o.AddComponent<GameManager>();
                     gm.groupsSpawner = spawner;
                     gm.defaultShape = A.get();
                     if (withAvatar) gm.prefabPlayer = &avatar;
                   }};
    GameManager& gm = *engine.Spawn(t).GetComponent<GameManager>();
    // The scene's wiring of a run, for the parts this fixture has.
    if (wired) WireRun({.gm = &gm, .spawner = spawner}, gm.run);
    // The menu spins the avatar; the tests fly it, as a run does, unturned.
    if (Player* p = gm.player.Get()) engine.Destroy(p->Object().GetComponent<Rotator>());
    return gm;
  }
  std::vector<qf::Trace::Fields> Events(const std::string& ev) const {
    std::vector<qf::Trace::Fields> out;
    for (auto& [name, f] : events) {
      if (name == ev) out.push_back(f);
    }
    return out;
  }
  // A group laid out now, as the spawner makes one.
  Group& SpawnGroup() {
    spawner->SpawnWall(0);
    engine.RunFrame(0.02);
    return *spawner->currentGroup();
  }

  std::unique_ptr<Shape> A, B, C, D;
  std::vector<const Shape*> candidates;
  qf::Template cube, wall, group, avatar;
  CameraController* camera = nullptr;
  GroupsSpawner* spawner = nullptr;
  std::vector<std::pair<std::string, qf::Trace::Fields>> events;
  int listener = 0;
};

}  // namespace game_test
