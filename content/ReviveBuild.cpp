#include "content/GameSceneParts.h"
#include "content/Tuning.h"
#include "content/UiBuild.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"

namespace game {

using qf::SceneObject;
using namespace ui_build;

// The revive offer: the run's score under its caption, the seconds left in a draining ring, an
// advert to go on, or skip.
ReviveScreen BuildReviveScreen(qf::Engine& e, SceneObject& canvas) {
  auto ui = [](const char* name) -> const UiElement& { return Tuning::Get().Ui("Game", name); };
  SceneObject& revive = Widget(e, "ReviveScreen", canvas, ui("ReviveScreen"));
  auto& shade = Picture(revive, ui("ReviveScreen"), true);
  SceneObject& ring = Widget(e, "ReviveRing", revive, ui("ReviveRing"));
  Picture(ring, ui("ReviveRing"), true);
  SceneObject& ringFill = Widget(e, "ReviveCountdown", ring, ui("ReviveCountdown"));
  auto& countdownImage = Picture(ringFill, ui("ReviveCountdown"));
  countdownImage.fillMethod = qf::Image::FillMethod::Radial;
  countdownImage.fillOrigin = static_cast<int>(ui("ReviveCountdown").Number("fillOrigin"));
  SceneObject& inner = Widget(e, "ReviveInner", ring, ui("ReviveInner"));
  Picture(inner, ui("ReviveInner"));
  qf::Text& seconds = PlacedLabel(e, "ReviveSecondsText", inner, ui("ReviveSecondsText"));
  PlacedLabel(e, "ReviveSecondsCaption", revive, ui("ReviveSecondsCaption"));
  PlacedLabel(e, "ReviveTitle", revive, ui("ReviveTitle"));
  PlacedLabel(e, "ReviveScoreCaption", revive, ui("ReviveScoreCaption"));
  qf::Text& reviveScore = PlacedLabel(e, "ReviveScoreText", revive, ui("ReviveScoreText"));
  reviveScore.overflow = qf::Text::Overflow::Ellipsis;  // a score has no bound
  qf::Button& watchAd = RoundButton(e, "WatchAd", revive, ui("WatchAd"));
  qf::Button& skip = RoundButton(e, "Skip", revive, ui("Skip"));
  shade.color.a = 0;                          // the dimming background does the darkening
  revive.transform.SetLocalScale({0, 0, 0});  // pops in on the first wrong wall
  return {&revive, &countdownImage, &reviveScore, &seconds, &watchAd, &skip};
}

}  // namespace game
