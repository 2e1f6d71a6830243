#pragma once
// The game scene's builders, one per object or screen, in the order the scene is put together:
// each returns what the later ones wire to. The controller's builders do all the wiring between
// the layers (references handed down, signals raised up to the controller).

#include <array>

#include "content/GameMenu.h"
#include "content/LeaderboardScreen.h"
#include "platform/app/App.h"

namespace qf {
class Animator;
class Background;
class Button;
class Engine;
class Image;
class ParticleSystem;
class SceneObject;
struct Template;
class Text;
}  // namespace qf

namespace game {

class CameraController;
class GameManager;
class GroupsSpawner;
class ImpactEffects;
class LevelsBar;
struct GameContent;

struct SceneCamera {
  qf::SceneObject* object = nullptr;
  qf::Background* background = nullptr;
  qf::ParticleSystem* stars = nullptr;
};

// The main camera with its follow, background and star field.
SceneCamera BuildCamera(qf::Engine& e);
// The course: the spawner of `group` copies, told the view size and the end of a run from above.
GroupsSpawner& BuildCourse(qf::Engine& e, const qf::Template& group);

struct Hud {
  qf::SceneObject* controls = nullptr;
  std::array<qf::Button*, 4> quadrants{};  // by slot: left-down, right-down, left-up, right-up
  LevelsBar* bar = nullptr;
  qf::Animator* barAnimator = nullptr;
  qf::Text* banner = nullptr;
  qf::Text* runScore = nullptr;  // shown with the quadrant buttons
  // Canvas units (of the tall layout) the course is framed clear of at the top and bottom edges
  // and at the sides.
  float clearTop = 0;
  float clearBottom = 0;
  float clearSide = 0;
};

// The quadrant buttons, the run's score, the level bar and the level banner (all hidden until a
// run).
Hud BuildHud(qf::Engine& e, qf::SceneObject& canvas);

struct ReviveScreen {
  qf::SceneObject* object = nullptr;
  qf::Image* countdown = nullptr;
  qf::Text* score = nullptr;
  qf::Text* seconds = nullptr;  // the seconds left, inside the ring
  qf::Button* watchAd = nullptr;
  qf::Button* skip = nullptr;
};

// The revive offer, popped in on the first wrong wall.
ReviveScreen BuildReviveScreen(qf::Engine& e, qf::SceneObject& canvas);

struct PauseScreen {
  qf::SceneObject* object = nullptr;
  qf::Text* score = nullptr;
  qf::Button* resume = nullptr;
  qf::SceneObject* countObject = nullptr;  // the count back in
  qf::Text* count = nullptr;
  float countSeconds = 3;
};

// The pause screen and the count back into the run, above everything else on the canvas.
PauseScreen BuildPauseScreen(qf::Engine& e, qf::SceneObject& canvas);

// Everything the controller is wired to.
struct GameSceneParts {
  GameContent* content = nullptr;
  qf::SceneObject* canvas = nullptr;
  SceneCamera camera;
  GroupsSpawner* spawner = nullptr;
  Hud hud;
  Menu menu;
  LeaderboardScreen board;
  ReviveScreen revive;
};

// The object tagged "GameController" and its components, wired to the parts.
GameManager& BuildController(qf::Engine& e, const GameSceneParts& parts, const qf::GameSettings& settings);

// The draw-time effects, on the controller, tuned from the content data: built only for a run that
// draws its frames.
ImpactEffects& BuildEffects(qf::SceneObject& controller, const GameSceneParts& parts);

}  // namespace game
