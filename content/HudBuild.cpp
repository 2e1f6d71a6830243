#include <utility>

#include "content/GameSceneParts.h"
#include "content/UiBuild.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"
#include "progression/LevelsBar.h"

using qf::SceneObject;
using qf::Vec2;
using namespace ui_build;

namespace {
// The screen layout, in canvas units of the 1080 x 1920 reference.
constexpr float kButtonSize = 250;
constexpr float kButtonMargin = 60;

// The quadrant buttons sit in the lower corners, in the quadrant they steer to.
// Shown once a run starts: in the menus they would only cover the menu.
SceneObject& BuildQuadrantButtons(qf::Engine& e, SceneObject& canvas, std::array<qf::Button*, 4>& buttons) {
  SceneObject& controls = e.CreateObject("Controls", &canvas);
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
  for (int slot = 0; slot < 4; ++slot) {
    const Quadrant& q = quadrants[slot];
    buttons[slot] = &RoundButton(e, q.name, controls, q.anchor, q.anchor, q.position, {kButtonSize, kButtonSize},
                                 q.arrow, 130);
  }
  return controls;
}

// The level bar along the top, shown when a run starts.
void BuildLevelsBar(qf::Engine& e, SceneObject& canvas, Hud& hud) {
  SceneObject& barPanel = Widget(e, "LevelsBarPanel", canvas, {0.5f, 1}, {0.5f, 1}, {0, -70}, {900, 120});
  barPanel.SetActive(false);
  auto& barAnimator = barPanel.AddComponent<qf::Animator>();
  qf::Ref<SceneObject> barPanelRef(barPanel);
  barAnimator.AddTriggerHandler("Show", [barPanelRef] {
    if (SceneObject* p = barPanelRef.Get()) p->SetActive(true);
  });
  auto& bar = barPanel.AddComponent<LevelsBar>();
  SceneObject& track = Widget(e, "LevelsTrack", barPanel, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {620, 40});
  auto& trackImage = track.AddComponent<qf::Image>();
  trackImage.color = {1, 1, 1, 0.3f};
  trackImage.cornerRadius = 20;
  SceneObject& fill = e.CreateObject("LevelsFill", &track);
  fill.AddComponent<qf::RectTransform>().Set({0, 0}, {0, 1}, {0, 0}, {0, 0});
  auto& fillImage = fill.AddComponent<qf::Image>();
  fillImage.cornerRadius = 20;
  auto badge = [&](const char* name, const char* label, float x) -> std::pair<qf::Image*, qf::Text*> {
    SceneObject& b = Widget(e, name, barPanel, {0.5f, 0.5f}, {0.5f, 0.5f}, {x, 0}, {110, 110});
    auto& image = b.AddComponent<qf::Image>();
    image.cornerRadius = 55;
    qf::Text& text = Label(e, label, b, "1", 56, true);
    text.color = {1, 1, 1, 1};
    return {&image, &text};
  };
  auto [currentBadge, currentText] = badge("CurrentLevelBadge", "CurrentLevelText", -385);
  auto [nextBadge, nextText] = badge("NextLevelBadge", "NextLevelText", 385);
  bar.fillImage = &fillImage;
  bar.fillBackgeound = &trackImage;
  bar.currentLevelImage = currentBadge;
  bar.nextLevelImage = nextBadge;
  bar.currentLevelText = currentText;
  bar.nextLevelText = nextText;
  hud.bar = &bar;
  hud.barAnimator = &barAnimator;
}
}  // namespace

Hud BuildHud(qf::Engine& e, SceneObject& canvas) {
  Hud hud;
  hud.controls = &BuildQuadrantButtons(e, canvas, hud.quadrants);
  BuildLevelsBar(e, canvas, hud);
  // The banner of a completed level.
  qf::Text& banner = Label(e, "LevelsText", Widget(e, "LevelsTextArea", canvas, {0.5f, 0.5f}, {0.5f, 0.5f},
                                                    {0, 300}, {1000, 200}),
                           "Level 2", 130, true);
  banner.Object().SetActive(false);
  hud.banner = &banner;
  return hud;
}
