#include "content/LogoScene.h"

#include "content/Tuning.h"
#include "content/UiBuild.h"
#include "loading/AlphaFade.h"
#include "loading/Logo.h"
#include "platform/core/Camera.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/input/Input.h"
#include "platform/render/Background.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"

namespace game {

using qf::SceneObject;
using qf::Vec2;

using ui_build::Centered;

SceneObject& BuildIntroStage(qf::Engine& e) {
  SceneObject& camera = e.CreateObject("Main Camera");
  camera.SetTag("MainCamera");
  camera.AddComponent<qf::Camera>().background = kIntroBackground;
  camera.AddComponent<qf::Background>().SetColor(kIntroBackground);
  SceneObject& canvasObject = e.CreateObject("Canvas");
  ui_build::AddCanvas(canvasObject);
  return canvasObject;
}

SceneObject& BuildLogoMark(qf::Engine& e, SceneObject& parent, const std::string& name, float side, Vec2 position) {
  SceneObject& plate = Centered(e, name, parent, position, {side, side});
  auto& plateImage = plate.AddComponent<qf::Image>();
  plateImage.color = kLogoPlateColor;
  plateImage.cornerRadius = side * kLogoPlateRadius;
  plateImage.raycastTarget = false;
  const float gap = side * kLogoGap;
  const float tile = (side * kLogoTiles - gap) * 0.5f;
  const float offset = (tile + gap) * 0.5f;
  for (int slot = 0; slot < 4; ++slot) {
    Vec2 at{(slot % 2 == 0 ? -offset : offset), (slot / 2 == 0 ? -offset : offset)};
    SceneObject& t = Centered(e, name + "Tile" + std::to_string(slot), plate, at, {tile, tile});
    auto& image = t.AddComponent<qf::Image>();
    image.color = kLogoTileColors[slot];
    image.cornerRadius = tile * kLogoTileRadius;
    image.raycastTarget = false;
  }
  return plate;
}

namespace {

// A text on its own object, placed and dressed by the logo screen's entry `name`.
void Caption(qf::Engine& e, const std::string& name, SceneObject& parent) {
  const UiElement& el = Tuning::Get().Ui("Logo", name);
  auto& text = Centered(e, name, parent, el.position, el.size).AddComponent<qf::Text>(el.text);
  text.fontSize = el.fontSize;
  text.bold = el.bold;
  text.color = el.color;
}

// Any key, click or touch skips the intro: a returning player should not have to sit through it.
class SkipIntro : public qf::Component {
 protected:
  void OnUpdate() override {
    bool pressed = qf::Input::PointerWentDown();
    for (int k = static_cast<int>(qf::Key::None) + 1; !pressed && k < static_cast<int>(qf::Key::Count); ++k) {
      pressed = qf::Input::KeyWentDown(static_cast<qf::Key>(k));
    }
    if (pressed && !skipped_) {
      skipped_ = true;  // the scene goes at the end of the frame; one load is enough
      GetEngine().LoadScene(1);
    }
  }

 private:
  bool skipped_ = false;
};

}  // namespace

void BuildLogoScene(qf::Engine& e) {
  SceneObject& canvasObject = BuildIntroStage(e);

  // Everything that fades hangs under the mark, so one fade carries the whole logo.
  const UiElement& mark = Tuning::Get().Ui("Logo", "Logo");
  SceneObject& logo = BuildLogoMark(e, canvasObject, "Logo", mark.size.x, mark.position);
  Caption(e, "LogoTitle", logo);
  Caption(e, "LogoTagline", logo);

  auto& fade = logo.AddComponent<AlphaFade>();
  // Just above the Logo's threshold, so the next scene waits for the fade out.
  fade.fromAlpha = mark.Number("fadeFrom");
  fade.fadeInSeconds = mark.Number("fadeInSeconds");
  fade.holdSeconds = mark.Number("holdSeconds");
  fade.fadeOutSeconds = mark.Number("fadeOutSeconds");
  logo.AddComponent<Logo>();
  canvasObject.AddComponent<SkipIntro>();
}

}  // namespace game
