#include "content/Scenes.h"

#include "content/GameScene.h"
#include "content/LoadingScene.h"
#include "content/LogoScene.h"
#include "platform/core/Engine.h"
#include "run/Names.h"

namespace game {

void RegisterScenes(qf::Engine& engine) {
  // The build order is fixed: the logo opens position 1, the loading screen opens "Game".
  engine.RegisterScene("Logo", BuildLogoScene);
  engine.RegisterScene("Loading", BuildLoadingScene);
  engine.RegisterScene(std::string(names::kGameScene), [](qf::Engine& e) { BuildGameScene(e); });
}

}  // namespace game
