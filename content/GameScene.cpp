#include "content/GameScene.h"

#include <array>
#include <string>

#include "content/GameContent.h"
#include "course/GroupsSpawner.h"
#include "gameplay/CameraController.h"
#include "gameplay/GameManager.h"
#include "gameplay/Player.h"
#include "gameplay/QuadrantControls.h"
#include "loading/Rotator.h"
#include "platform/core/Camera.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/render/Background.h"
#include "platform/render/ParticleSystem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"

using qf::Color;
using qf::SceneObject;
using qf::Vec2;

namespace {

// The screen layout, in canvas units of the 1080 x 1920 reference.
constexpr float kButtonSize = 250;
constexpr float kButtonMargin = 60;
constexpr Color kButtonColor{1, 1, 1, 0.16f};
constexpr Color kLabelColor{1, 1, 1, 0.9f};

SceneObject& Widget(qf::Engine& e, const std::string& name, SceneObject& parent, Vec2 anchor, Vec2 pivot,
                    Vec2 position, Vec2 size) {
  SceneObject& o = e.CreateObject(name, &parent);
  auto& rect = o.AddComponent<qf::RectTransform>();
  rect.SetAnchorMin(anchor);
  rect.SetAnchorMax(anchor);
  rect.SetPivot(pivot);
  rect.SetAnchoredPosition(position);
  rect.SetSizeDelta(size);
  return o;
}

qf::Text& Label(qf::Engine& e, const std::string& name, SceneObject& parent, const std::string& text, float fontSize,
                bool bold = false) {
  SceneObject& o = e.CreateObject(name, &parent);
  o.AddComponent<qf::RectTransform>().Set({0, 0}, {1, 1}, {0, 0}, {0, 0});
  auto& label = o.AddComponent<qf::Text>(text);
  label.fontSize = fontSize;
  label.color = kLabelColor;
  label.bold = bold;
  return label;
}

qf::Button& RoundButton(qf::Engine& e, const std::string& name, SceneObject& parent, Vec2 anchor, Vec2 pivot,
                        Vec2 position, Vec2 size, const std::string& caption, float fontSize) {
  SceneObject& o = Widget(e, name, parent, anchor, pivot, position, size);
  auto& image = o.AddComponent<qf::Image>();
  image.color = kButtonColor;
  image.cornerRadius = size.y * 0.3f;
  Label(e, name + "Label", o, caption, fontSize, true);
  return o.AddComponent<qf::Button>();
}

}  // namespace

void BuildGameScene(qf::Engine& e) {
  GameContent& content = GameContent::Get();

  SceneObject& camera = e.CreateObject("Main Camera");
  camera.SetTag("MainCamera");
  camera.transform.SetPosition({0, 0, -20});
  auto& cam = camera.AddComponent<qf::Camera>();
  cam.fieldOfView = 60;
  cam.farClip = 400;
  camera.AddComponent<CameraController>();
  auto& background = camera.AddComponent<qf::Background>();
  background.gradient = true;
  background.color = {0.05f, 0.07f, 0.2f, 1};
  background.bottomColor = {0.16f, 0.05f, 0.27f, 1};

  // The star field streams towards the camera from ahead of it.
  SceneObject& starsObject = e.CreateObject("Stars", &camera);
  starsObject.transform.SetLocalPosition({0, 0, 120});
  auto& stars = starsObject.AddComponent<qf::ParticleSystem>();
  stars.boxSize = {90, 140, 0};
  stars.startSpeed = 15;
  stars.emissionRate = 90;
  stars.startLifetime = 8;
  stars.startSize = 0.25f;

  SceneObject& spawnerObject = e.CreateObject("GroupsSpawner");
  auto& spawner = spawnerObject.AddComponent<GroupsSpawner>();
  spawner.prefabWallsGroup = &content.group;

  SceneObject& canvasObject = e.CreateObject("Canvas");
  canvasObject.AddComponent<qf::Canvas>();

  // The quadrant buttons sit in the lower corners, in the quadrant they steer to.
  // Shown once a run starts: in the menus they would only cover the menu.
  SceneObject& controls = e.CreateObject("Controls", &canvasObject);
  controls.AddComponent<qf::RectTransform>().Set({0, 0}, {1, 1}, {0, 0}, {0, 0});
  controls.SetActive(false);
  struct Quadrant {
    const char* name;
    const char* arrow;
    Vec2 anchor;
    Vec2 position;
  };
  const float up = kButtonMargin * 2 + kButtonSize;
  const Quadrant quadrants[4] = {
      {"LeftDown", "\u2199", {0, 0}, {kButtonMargin, kButtonMargin}},
      {"RightDown", "\u2198", {1, 0}, {-kButtonMargin, kButtonMargin}},
      {"LeftUp", "\u2196", {0, 0}, {kButtonMargin, up}},
      {"RightUp", "\u2197", {1, 0}, {-kButtonMargin, up}},
  };
  std::array<qf::Button*, 4> buttons{};
  for (int slot = 0; slot < 4; ++slot) {
    const Quadrant& q = quadrants[slot];
    buttons[slot] = &RoundButton(e, q.name, controls, q.anchor, q.anchor, q.position, {kButtonSize, kButtonSize},
                                 q.arrow, 130);
  }
  buttons[0]->AddClickHandler([] { if (auto* gm = GameManager::instance.Get()) gm->LeftDownPressed(); });
  buttons[1]->AddClickHandler([] { if (auto* gm = GameManager::instance.Get()) gm->RightDownPressed(); });
  buttons[2]->AddClickHandler([] { if (auto* gm = GameManager::instance.Get()) gm->LeftUpPressed(); });
  buttons[3]->AddClickHandler([] { if (auto* gm = GameManager::instance.Get()) gm->RightUpPressed(); });

  // The main screen until the menus arrive: the title and the button that starts a run.
  SceneObject& menu = Widget(e, "Menu", canvasObject, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {1080, 1920});
  qf::Text& title = Label(e, "Title", Widget(e, "TitleArea", menu, {0.5f, 1}, {0.5f, 1}, {0, -260}, {1000, 220}),
                          "QUADFIT", 150, true);
  title.color = {1, 1, 1, 1};
  qf::Button& start = RoundButton(e, "MainMenue", menu, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, -520}, {640, 180},
                                  "TAP TO PLAY", 70);
  qf::Ref<SceneObject> menuRef(menu), controlsRef(controls);
  start.AddClickHandler([menuRef, controlsRef] {
    GameManager* gm = GameManager::instance.Get();
    // Once a run has begun the avatar has lost its menu spin: a second press starts nothing.
    if (!gm || (gm->player && !gm->player->Object().GetComponent<Rotator>())) return;
    gm->tabClicked = true;
    gm->StartGame();
    if (SceneObject* m = menuRef.Get()) m->SetActive(false);
    if (SceneObject* c = controlsRef.Get()) c->SetActive(true);
  });

  SceneObject& controller = e.CreateObject("GameController");
  controller.SetTag("GameController");
  auto& gm = controller.AddComponent<GameManager>();
  gm.prefabPlayer = &content.avatar;
  gm.groupsSpawner = &spawner;
  gm.stars = &stars;
  gm.defaultShape = content.shapes.front().get();
  auto& quadrantControls = controller.AddComponent<QuadrantControls>();
  for (int slot = 0; slot < 4; ++slot) quadrantControls.buttons[slot] = buttons[slot];
  quadrantControls.startButton = &start;
}
