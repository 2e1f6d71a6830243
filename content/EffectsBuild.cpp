/*
 * Puts an ImpactEffects on the controller with its tuning and the level table, and links it to the
 * spawner, labels and stars. Those are not made here, so they must exist before the call.
 */
#include "content/GameSceneParts.h"
#include "content/Tuning.h"
#include "course/GroupsSpawner.h"
#include "gameplay/ImpactEffects.h"
#include "platform/core/SceneObject.h"
#include "platform/render/ParticleSystem.h"
#include "platform/ui/Text.h"

namespace game {

ImpactEffects& BuildEffects(qf::SceneObject& controller, const GameSceneParts& parts) {
  const Tuning& t = Tuning::Get();
  auto& effects = controller.AddComponent<ImpactEffects>();
  effects.tuning = t.effects;
  effects.levels = t.levels;
  effects.spawner = parts.spawner;
  effects.runScore = parts.hud.runScore;
  effects.bestScore = parts.menu.bestScoreText;
  effects.stars = parts.camera.stars;
  return effects;
}

}  // namespace game
