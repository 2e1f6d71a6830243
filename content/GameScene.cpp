#include "content/GameScene.h"

#include "content/GameContent.h"
#include "content/GameSceneParts.h"
#include "content/UiBuild.h"
#include "platform/app/Options.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"

namespace game {

void BuildGameScene(qf::Engine& e, const qf::GameSettings& settings) {
  GameSceneParts parts;
  parts.content = &GameContent::Get();
  parts.camera = BuildCamera(e);
  parts.spawner = &BuildCourse(e, parts.content->group);
  qf::SceneObject& canvas = e.CreateObject("Canvas");
  ui_build::AddCanvas(canvas);
  parts.canvas = &canvas;
  parts.hud = BuildHud(e, canvas);
  parts.menu = BuildMenu(e, canvas, *parts.content);
  // Drawing order from here: the quadrant buttons above the tab bar (which slides away as a run
  // starts and must not take their presses), the dimming background and pop-ups above both.
  parts.hud.controls->SetParent(&canvas, false);
  parts.menu.dim->Object().SetParent(&canvas, false);
  parts.menu.registerRT->Object().SetParent(&canvas, false);
  parts.board = BuildLeaderboardScreen(e, canvas);
  parts.revive = BuildReviveScreen(e, canvas);
  BuildController(e, parts, settings);
}

void BuildGameScene(qf::Engine& e) { BuildGameScene(e, qf::GameSettings::From(qf::Options::Current())); }

}  // namespace game
