#include "content/LoadingScene.h"

#include <string>

#include "content/LogoScene.h"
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

using qf::Color;
using qf::SceneObject;
using qf::Vec2;
using ui_build::Centered;

namespace {

constexpr Color kAccent{0.36f, 0.78f, 0.94f, 1};
constexpr Color kTrack{1, 1, 1, 0.09f};
constexpr Color kMuted{0.62f, 0.68f, 0.86f, 1};

qf::Image& Picture(SceneObject& o, Color color, float cornerRadius) {
  auto& image = o.AddComponent<qf::Image>();
  image.color = color;
  image.cornerRadius = cornerRadius;
  image.raycastTarget = false;
  return image;
}

qf::Text& Label(SceneObject& o, const std::string& text, float fontSize, Color color, bool bold = false) {
  auto& label = o.AddComponent<qf::Text>(text);
  label.fontSize = fontSize;
  label.color = color;
  label.bold = bold;
  return label;
}

}  // namespace

void BuildLoadingScene(qf::Engine& e) {
  SceneObject& canvasObject = BuildIntroStage(e);
  auto& canvas = *canvasObject.GetComponent<qf::Canvas>();

  BuildLogoMark(e, canvasObject, "LogoMark", 220, {0, 520});
  Label(Centered(e, "Title", canvasObject, {0, 300}, {1000, 140}), "QUADFIT", 104, {1, 1, 1, 1}, true);

  // The spinner: a bright arc over a faint ring. The hole is painted in the background's colour
  // on top, which is why these screens keep a plain background.
  constexpr float kRing = 170, kBand = 18;
  Picture(Centered(e, "LoadingRing", canvasObject, {0, -40}, {kRing, kRing}), kTrack, kRing * 0.5f);
  SceneObject& spinner = Centered(e, "LoadingImage", canvasObject, {0, -40}, {kRing, kRing});
  qf::Image& arc = Picture(spinner, kAccent, kRing * 0.5f);
  arc.fillMethod = qf::Image::FillMethod::Radial;
  arc.SetFillAmount(0.3f);
  spinner.AddComponent<LoadingImage>();
  const float hole = kRing - 2 * kBand;
  Picture(Centered(e, "LoadingRingHole", canvasObject, {0, -40}, {hole, hole}), kIntroBackground, hole * 0.5f);

  // The slider: a rounded track, its fill, and a knob that Percently keeps square.
  constexpr float kTrackWidth = 720, kTrackHeight = 24;
  SceneObject& sliderObject = Centered(e, "LoadingSlider", canvasObject, {0, -400}, {kTrackWidth, kTrackHeight});
  Picture(sliderObject, kTrack, kTrackHeight * 0.5f);
  SceneObject& fillArea = e.CreateObject("FillArea", &sliderObject);
  fillArea.AddComponent<qf::RectTransform>().Set({0, 0}, {1, 1}, {0, 0}, {0, 0});
  SceneObject& fill = e.CreateObject("Fill", &fillArea);
  auto& fillRect = fill.AddComponent<qf::RectTransform>();
  fillRect.Set({0, 0}, {0, 1}, {0, 0}, {0, 0});
  Picture(fill, kAccent, kTrackHeight * 0.5f);
  SceneObject& handle = e.CreateObject("Handle", &sliderObject);
  auto& handleRect = handle.AddComponent<qf::RectTransform>();
  handleRect.Set({0, 0.5f}, {0, 0.5f}, {-30, -30}, {30, 30});
  // The radius is cut to half the side when drawn, so the knob stays round whatever size
  // Percently gives it.
  Picture(handle, {1, 1, 1, 1}, 1000);
  handle.AddComponent<Percently>().canavs = &canvas;

  auto& slider = sliderObject.AddComponent<qf::Slider>();
  slider.interactable = false;
  slider.fillRect = &fillRect;
  slider.handleRect = &handleRect;
  auto& loading = sliderObject.AddComponent<LoadingSlider>();
  loading.seconds = 3;
  qf::Ref<LoadingSlider> loadingRef(loading);
  slider.AddValueChangedHandler(
      [loadingRef](float) {
        if (LoadingSlider* l = loadingRef.Get()) l->OnValueChange();
      },
      &loading);

  // Left aligned from a fixed edge, so the word stays put while its dots come and go.
  SceneObject& labelObject = Centered(e, "LoadingText", canvasObject, {10, -490}, {280, 80});
  qf::Text& label = Label(labelObject, "Loading ", 52, {1, 1, 1, 0.85f});
  label.hAlign = qf::UiDrawItem::HAlign::Left;
  labelObject.AddComponent<LoadingText>().pointSeconds = 0.2f;

  Label(Centered(e, "LoadingTip", canvasObject, {0, -800}, {960, 120}),
        "Steer into the wall that has your shape", 40, kMuted);
}
