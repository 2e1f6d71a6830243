#include "content/GameSceneParts.h"
#include "content/Tuning.h"
#include "content/UiBuild.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/Text.h"

namespace game {

using qf::SceneObject;
using namespace ui_build;

// The pause screen (the run's score under its caption, and Resume) and the count back in, each
// over a shade that takes the presses meant for what lies below; both hidden until a pause.
PauseScreen BuildPauseScreen(qf::Engine& e, SceneObject& canvas) {
  auto ui = [](const char* name) -> const UiElement& { return Tuning::Get().Ui("Game", name); };
  PauseScreen p;
  // The shades cover the whole screen whatever its shape; what lies on them sits about its centre.
  SceneObject& screen = Stretched(e, "PauseScreen", canvas);
  Picture(screen, ui("PauseScreen"), true);
  PlacedLabel(e, "PauseTitle", screen, ui("PauseTitle"));
  PlacedLabel(e, "PauseScoreCaption", screen, ui("PauseScoreCaption"));
  p.score = &PlacedLabel(e, "PauseScoreText", screen, ui("PauseScoreText"));
  p.score->overflow = qf::Text::Overflow::Ellipsis;  // a score has no bound
  p.resume = &RoundButton(e, "Resume", screen, ui("Resume"));
  SceneObject& count = Stretched(e, "ResumeCount", canvas);
  Picture(count, ui("ResumeCount"), true);
  p.count = &PlacedLabel(e, "ResumeCountText", count, ui("ResumeCountText"));
  p.countSeconds = ui("ResumeCount").Number("seconds");
  screen.SetActive(false);
  count.SetActive(false);
  p.object = &screen;
  p.countObject = &count;
  return p;
}

}  // namespace game
