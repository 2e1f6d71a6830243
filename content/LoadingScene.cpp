#include "content/LoadingScene.h"

#include <string>

#include "content/LogoScene.h"
#include "content/Tuning.h"
#include "content/UiBuild.h"
#include "loading/LoadingImage.h"
#include "loading/LoadingSlider.h"
#include "loading/LoadingText.h"
#include "loading/Percently.h"
#include "platform/core/Camera.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/render/Background.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Text.h"
#include "run/Names.h"

namespace game {

using qf::Color;
using qf::SceneObject;
using qf::Vec2;
using ui_build::Centered;
using ui_build::PlaceFont;
using ui_build::PlaceRect;
using Spot = qf::Placement::Spot;

namespace {

const UiElement& Ui(std::string_view name) { return Tuning::Get().Ui("Loading", name); }

// An element of `size` centred at `position` from the canvas's centre, and at the entry's wide
// position and size on a wide screen.
SceneObject& Placed(qf::Engine& e, const std::string& name, SceneObject& parent, const UiElement& el, Vec2 size) {
  const float grow = el.size.x > 0 ? size.x / el.size.x : 1;
  const UiElement& wide = el.Wide();
  SceneObject& o = Centered(e, name, parent, el.position, size);
  PlaceRect(o, Spot::At({0.5f, 0.5f}, {0.5f, 0.5f}, el.position, size),
            Spot::At({0.5f, 0.5f}, {0.5f, 0.5f}, wide.position, wide.size * grow));
  return o;
}

qf::Image& Picture(SceneObject& o, Color color, float cornerRadius) {
  auto& image = o.AddComponent<qf::Image>();
  image.color = color;
  image.cornerRadius = cornerRadius;
  image.raycastTarget = false;
  return image;
}

// A text on its own object, placed and dressed by the entry `name`.
qf::Text& Caption(qf::Engine& e, const std::string& name, SceneObject& parent) {
  const UiElement& el = Ui(name);
  auto& label = Placed(e, name, parent, el, el.size).AddComponent<qf::Text>(el.text);
  label.fontSize = el.fontSize;
  label.color = el.color;
  label.bold = el.bold;
  PlaceFont(label.Object(), el.fontSize, el.Wide().fontSize);
  return label;
}

// The spinner: a bright arc over a faint ring. The hole is painted in the background's colour
// on top, which is why these screens keep a plain background.
void BuildSpinner(qf::Engine& e, SceneObject& canvas) {
  const UiElement& ring = Ui("LoadingRing");
  const float side = ring.size.x;
  Picture(Placed(e, "LoadingRing", canvas, ring, ring.size), ring.color, side * 0.5f);
  SceneObject& spinner = Placed(e, "LoadingImage", canvas, ring, ring.size);
  const UiElement& arcLook = Ui("LoadingImage");
  qf::Image& arc = Picture(spinner, arcLook.color, side * 0.5f);
  arc.fillMethod = qf::Image::FillMethod::Radial;
  arc.SetFillAmount(arcLook.Number("fill"));
  spinner.AddComponent<LoadingImage>();
  const float hole = side - 2 * ring.Number("band");
  Picture(Placed(e, "LoadingRingHole", canvas, ring, {hole, hole}), kIntroBackground, hole * 0.5f);
}

// The slider: a rounded track, its fill, and a knob that Percently keeps square. The knob's canvas
// is the slider itself (a canvas laid out as any element is): the knob keeps to the track's
// proportions on every screen, where the whole canvas's width would make it a disc many times
// the track's height on a wide one.
void BuildSlider(qf::Engine& e, SceneObject& canvas) {
  const UiElement& look = Ui("LoadingSlider");
  const float radius = look.size.y * 0.5f;
  SceneObject& sliderObject = Placed(e, "LoadingSlider", canvas, look, look.size);
  auto& knobCanvas = sliderObject.AddComponent<qf::Canvas>();
  Picture(sliderObject, look.color, radius);
  SceneObject& fillArea = e.CreateObject("FillArea", &sliderObject);
  fillArea.AddComponent<qf::RectTransform>().Set({0, 0}, {1, 1}, {0, 0}, {0, 0});
  SceneObject& fill = e.CreateObject("Fill", &fillArea);
  auto& fillRect = fill.AddComponent<qf::RectTransform>();
  fillRect.Set({0, 0}, {0, 1}, {0, 0}, {0, 0});
  Picture(fill, look.ColorOf("fillColor"), radius);
  const UiElement& knob = Ui("Handle");
  SceneObject& handle = e.CreateObject("Handle", &sliderObject);
  auto& handleRect = handle.AddComponent<qf::RectTransform>();
  handleRect.Set({0, 0.5f}, {0, 0.5f}, knob.Vector("offsetMin"), knob.Vector("offsetMax"));
  // The radius is cut to half the side when drawn, so the knob stays round whatever size
  // Percently gives it.
  Picture(handle, knob.color, 1000);
  handle.AddComponent<Percently>().canavs = &knobCanvas;

  auto& slider = sliderObject.AddComponent<qf::Slider>();
  slider.interactable = false;
  slider.fillRect = &fillRect;
  slider.handleRect = &handleRect;
  auto& loading = sliderObject.AddComponent<LoadingSlider>();
  loading.sceneToOpen = names::kGameScene;
  loading.seconds = look.Number("seconds");
  qf::Ref<LoadingSlider> loadingRef(loading);
  slider.AddValueChangedHandler(
      [loadingRef](float) {
        if (LoadingSlider* l = loadingRef.Get()) l->OnValueChange();
      },
      &loading);
}

}  // namespace

void BuildLoadingScene(qf::Engine& e) {
  SceneObject& canvasObject = BuildIntroStage(e);

  const UiElement& mark = Ui("LogoMark");
  SceneObject& logo = BuildLogoMark(e, canvasObject, "LogoMark", mark.size.x, mark.position);
  PlaceRect(logo, Spot::At({0.5f, 0.5f}, {0.5f, 0.5f}, mark.position, mark.size),
            Spot::At({0.5f, 0.5f}, {0.5f, 0.5f}, mark.Wide().position, mark.size));
  Caption(e, "Title", canvasObject);
  BuildSpinner(e, canvasObject);
  BuildSlider(e, canvasObject);

  // Left aligned from a fixed edge, so the word stays put while its dots come and go.
  qf::Text& label = Caption(e, "LoadingText", canvasObject);
  label.hAlign = qf::UiDrawItem::HAlign::Left;
  label.Object().AddComponent<LoadingText>().pointSeconds = Ui("LoadingText").Number("pointSeconds");

  Caption(e, "LoadingTip", canvasObject);
}

}  // namespace game
