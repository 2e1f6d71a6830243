/*
 * Builds the overlay for a run on the canvas and returns it as one Hud of plain pointers and
 * margins. BuildHud makes the empty Hud and passes it by reference to two helpers, which store
 * what later wiring needs. Positions, sizes and colours come from the "Game" entries in Tuning.
 * The controls, the level bar panel and the banner text all start inactive.
 */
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

// The quadrant buttons at the sides and the run's score at the top, shown once a run starts: in
// the menus they would only cover the menu.
SceneObject& BuildQuadrantButtons(qf::Engine& e, SceneObject& canvas, Hud& hud) {
  SceneObject& controls = e.CreateObject("Controls", &canvas);
  // Anchors at opposite corners with zero offsets stretch this over the whole canvas, so the
  // buttons and score are placed against its full area.
  controls.AddComponent<qf::RectTransform>().Set({0, 0}, {1, 1}, {0, 0}, {0, 0});
  controls.SetActive(false);
  // Each string is both the object's name and its Tuning key, and its index must match
  // Hud::quadrants: slot 2 is LeftUp.
  const char* names[4] = {"LeftDown", "RightDown", "LeftUp", "RightUp"};  // by slot
  for (int slot = 0; slot < 4; ++slot) {
    const UiElement& el = Ui(names[slot]);
    hud.quadrants[slot] = &RoundButton(e, names[slot], controls, el);
    // Tap zones trade its spots for a quarter of the screen and back, so it keeps a placement.
    PlaceRect(hud.quadrants[slot]->Object(), SpotOf(el), SpotOf(el.Wide()), true);
  }
  hud.runScore = &PlacedLabel(e, "RunScoreText", controls, Ui("RunScoreText"));
  hud.runScore->overflow = qf::Text::Overflow::Ellipsis;  // a score has no bound
  return controls;
}

// The level bar along the top, shown when a run starts.
void BuildLevelsBar(qf::Engine& e, SceneObject& canvas, Hud& hud) {
  SceneObject& barPanel = Widget(e, "LevelsBarPanel", canvas, Ui("LevelsBarPanel"));
  barPanel.SetActive(false);
  auto& barAnimator = barPanel.AddComponent<qf::Animator>();
  // The handler tests the Ref when the trigger fires, so a panel that is gone is skipped.
  qf::Ref<SceneObject> barPanelRef(barPanel);
  barAnimator.AddTriggerHandler(names::kShowLevelsBar, [barPanelRef] {
    if (SceneObject* p = barPanelRef.Get()) p->SetActive(true);
  });
  auto& bar = barPanel.AddComponent<LevelsBar>();
  SceneObject& track = Widget(e, "LevelsTrack", barPanel, Ui("LevelsTrack"));
  auto& trackImage = Picture(track, Ui("LevelsTrack"), true);
  SceneObject& fill = e.CreateObject("LevelsFill", &track);
  // Both x anchors are 0, so the fill starts with no width at the track's left edge but takes its
  // full height.
  fill.AddComponent<qf::RectTransform>().Set({0, 0}, {0, 1}, {0, 0}, {0, 0});
  auto& fillImage = fill.AddComponent<qf::Image>();
  fillImage.cornerRadius = Ui("LevelsFill").cornerRadius;
  PlaceCorners(fill, Ui("LevelsFill").cornerRadius, Ui("LevelsFill").Wide().cornerRadius);
  auto badge = [&](const char* name, const char* label) -> std::pair<qf::Image*, qf::Text*> {
    const UiElement& el = Ui(name);
    SceneObject& b = Widget(e, name, barPanel, el);
    auto& image = b.AddComponent<qf::Image>();
    image.cornerRadius = el.cornerRadius;
    PlaceCorners(b, el.cornerRadius, el.Wide().cornerRadius);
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
  // LevelsBar holds one pair of digit colours, read from the current badge's entry;
  // NextLevelBadge's textColor only sets the colour its label is built with.
  bar.digitsOnDark = Ui("CurrentLevelBadge").ColorOf("textColor");
  bar.digitsOnLight = Ui("CurrentLevelBadge").ColorOf("textColorOnLight");
  hud.bar = &bar;
  hud.barAnimator = &barAnimator;
}
}  // namespace

Hud BuildHud(qf::Engine& e, SceneObject& canvas) {
  Hud hud;
  hud.controls = &BuildQuadrantButtons(e, canvas, hud);
  BuildLevelsBar(e, canvas, hud);
  const UiElement& area = Ui("PlayArea");
  // One "band" value serves both edges: a band of 100 would clear 100 units at the top and 100 at
  // the bottom.
  hud.clearTop = hud.clearBottom = area.Number("band");
  hud.clearSide = area.Number("side");
  // The banner of a completed level.
  qf::Text& banner = PlacedLabel(e, "LevelsText", canvas, Ui("LevelsText"));
  // The text's own object is switched off, not its parent, so showing the banner means activating
  // this same object.
  banner.Object().SetActive(false);
  hud.banner = &banner;
  return hud;
}

}  // namespace game
