#include "content/Scenes.h"

#include "content/GameScene.h"
#include "platform/core/Engine.h"

void RegisterScenes(qf::Engine& engine) {
  // The build order is fixed: the logo opens position 1, the loading screen opens "Game".
  // Their content joins as each subsystem is built.
  engine.RegisterScene("Logo", [](qf::Engine&) {});
  engine.RegisterScene("Loading", [](qf::Engine&) {});
  engine.RegisterScene("Game", BuildGameScene);
}
