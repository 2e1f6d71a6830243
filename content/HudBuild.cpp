#include <algorithm>
#include <utility>

#include "content/GameSceneParts.h"
#include "content/Tuning.h"
#include "content/UiBuild.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"
#include "progression/LevelsBar.h"
#include "run/Names.h"

namespace game {

using qf::SceneObject;
using qf::Vec2;
using namespace ui_build;

namespace {
const UiElement& Ui(const char* name) { return Tuning::Get().Ui("Game", name); }

// The quadrant buttons along the bottom edge, with the run's score between their pairs.
// Shown once a run starts: in the menus they would only cover the menu.
SceneObject& BuildQuadrantButtons(qf::Engine& e, SceneObject& canvas, Hud& hud) {
  SceneObject& controls = e.CreateObject("Controls", &canvas);
  controls.AddComponent<qf::RectTransform>().Set({0, 0}, {1, 1}, {0, 0}, {0, 0});
  controls.SetActive(false);
  const char* names[4] = {"LeftDown", "RightDown", "LeftUp", "RightUp"};  // by slot
  for (int slot = 0; slot < 4; ++slot) {
    const UiElement& el = Ui(names[slot]);
    hud.quadrants[slot] = &RoundButton(e, names[slot], controls, el);
    // Bottom-anchored, so its top edge is its distance up from the bottom.
    hud.clearBottom = std::max(hud.clearBottom, el.position.y + el.size.y * (1 - el.pivot.y));
  }
  const UiElement& score = Ui("RunScoreText");
  hud.runScore = &PlacedLabel(e, "RunScoreText", controls, score);
  hud.runScore->overflow = qf::Text::Overflow::Ellipsis;  // a score has no bound
  hud.clearBottom = std::max(hud.clearBottom, score.position.y + score.size.y * (1 - score.pivot.y));
  return controls;
}

// The level bar along the top, shown when a run starts.
void BuildLevelsBar(qf::Engine& e, SceneObject& canvas, Hud& hud) {
  SceneObject& barPanel = Widget(e, "LevelsBarPanel", canvas, Ui("LevelsBarPanel"));
  barPanel.SetActive(false);
  auto& barAnimator = barPanel.AddComponent<qf::Animator>();
  qf::Ref<SceneObject> barPanelRef(barPanel);
  barAnimator.AddTriggerHandler(names::kShowLevelsBar, [barPanelRef] {
    if (SceneObject* p = barPanelRef.Get()) p->SetActive(true);
  });
  auto& bar = barPanel.AddComponent<LevelsBar>();
  SceneObject& track = Widget(e, "LevelsTrack", barPanel, Ui("LevelsTrack"));
  auto& trackImage = Picture(track, Ui("LevelsTrack"), true);
  SceneObject& fill = e.CreateObject("LevelsFill", &track);
  fill.AddComponent<qf::RectTransform>().Set({0, 0}, {0, 1}, {0, 0}, {0, 0});
  auto& fillImage = fill.AddComponent<qf::Image>();
  fillImage.cornerRadius = Ui("LevelsFill").cornerRadius;
  auto badge = [&](const char* name, const char* label) -> std::pair<qf::Image*, qf::Text*> {
    const UiElement& el = Ui(name);
    SceneObject& b = Widget(e, name, barPanel, el);
    auto& image = b.AddComponent<qf::Image>();
    image.cornerRadius = el.cornerRadius;
    qf::Text& text = Label(e, label, b, el);
    text.color = el.ColorOf("textColor");
    return {&image, &text};
  };
  auto [currentBadge, currentText] = badge("CurrentLevelBadge", "CurrentLevelText");
  auto [nextBadge, nextText] = badge("NextLevelBadge", "NextLevelText");
  bar.fillImage = &fillImage;
  bar.fillBackgeound = &trackImage;
  bar.currentLevelImage = currentBadge;
  bar.nextLevelImage = nextBadge;
  bar.currentLevelText = currentText;
  bar.nextLevelText = nextText;
  bar.digitsOnDark = Ui("CurrentLevelBadge").ColorOf("textColor");
  bar.digitsOnLight = Ui("CurrentLevelBadge").ColorOf("textColorOnLight");
  hud.bar = &bar;
  hud.barAnimator = &barAnimator;
  // Top-anchored, so its bottom edge is its distance down from the top.
  const UiElement& panel = Ui("LevelsBarPanel");
  hud.clearTop = -panel.position.y + panel.size.y * panel.pivot.y;
}
}  // namespace

Hud BuildHud(qf::Engine& e, SceneObject& canvas) {
  Hud hud;
  hud.controls = &BuildQuadrantButtons(e, canvas, hud);
  BuildLevelsBar(e, canvas, hud);
  const UiElement& area = Ui("PlayArea");
  hud.clearTop += area.Number("gap");
  hud.clearBottom += area.Number("gap");
  hud.clearSide = area.Number("side");
  // The banner of a completed level.
  qf::Text& banner = PlacedLabel(e, "LevelsText", canvas, Ui("LevelsText"));
  banner.Object().SetActive(false);
  hud.banner = &banner;
  return hud;
}

}  // namespace game
