/*
 * Builds the advert's objects in code and then runs it as a per-frame task. Open creates the
 * canvas, card, countdown and close button and hands the ones that change to the AdScreen
 * component. From there two paths compete to end it: Play running out of time, or Close from the
 * button. Whichever comes first sets closed_, reports to the service and destroys the whole
 * canvas.
 */
#include "platform/ads/AdScreen.h"

#include <cmath>
#include <string>

#include "platform/ads/AdsService.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/ui/Button.h"
#include "platform/ui/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"

namespace qf {
namespace {

// Both anchors are the same point, so `size` is the box's own size and `position` its offset from
// that point: anchor {1, 1} with {-140, -140} sits inward from the top right corner.
SceneObject& Box(Engine& e, const std::string& name, SceneObject& parent, Vec2 anchor, Vec2 position, Vec2 size) {
  SceneObject& o = e.CreateObject(name, &parent);
  auto& rect = o.AddComponent<RectTransform>();
  rect.SetAnchorMin(anchor);
  rect.SetAnchorMax(anchor);
  rect.SetAnchoredPosition(position);
  rect.SetSizeDelta(size);
  return o;
}

Text& Caption(Engine& e, const std::string& name, SceneObject& parent, const std::string& text, float size) {
  SceneObject& o = e.CreateObject(name, &parent);
  o.AddComponent<RectTransform>().Set({0, 0}, {1, 1}, {0, 0}, {0, 0});
  auto& t = o.AddComponent<Text>(text);
  t.fontSize = size;
  t.color = {1, 1, 1, 1};
  t.bold = true;
  return t;
}

}  // namespace

SceneObject& AdScreen::Open(Engine& e, AdsService& service, double seconds) {
  e.BeginConstruction();
  SceneObject& root = e.CreateObject("AdScreen");
  root.AddComponent<Canvas>().sortOrder = 1000;  // above every other canvas
  SceneObject& panel = e.CreateObject("AdPanel", &root);
  panel.AddComponent<RectTransform>().Set({0, 0}, {1, 1}, {0, 0}, {0, 0});
  auto& shade = panel.AddComponent<Image>();
  shade.color = {0.04f, 0.04f, 0.08f, 0.97f};  // takes every press: nothing under the advert is reachable

  SceneObject& card = Box(e, "AdCard", panel, {0.5f, 0.5f}, {0, 80}, {760, 760});
  auto& cardImage = card.AddComponent<Image>();
  cardImage.color = {0.23f, 0.45f, 0.95f, 1};
  cardImage.cornerRadius = 80;
  Caption(e, "AdTitle", card, "Your advert here", 64);
  Caption(e, "AdLine", Box(e, "AdLineArea", panel, {0.5f, 0.5f}, {0, -420}, {1000, 120}), "A stand-in advert", 44);

  SceneObject& count = Box(e, "AdCountdown", panel, {0, 1}, {160, -140}, {200, 120});
  Text& countdown = Caption(e, "AdCountdownText", count, std::to_string(static_cast<int>(seconds)), 72);

  SceneObject& close = Box(e, "AdClose", panel, {1, 1}, {-140, -140}, {150, 150});
  auto& closeImage = close.AddComponent<Image>();
  closeImage.color = {1, 1, 1, 0.2f};
  closeImage.cornerRadius = 75;
  Caption(e, "AdCloseLabel", close, "\u00d7", 90);
  auto& button = close.AddComponent<Button>();

  auto& screen = root.AddComponent<AdScreen>();
  // A plain pointer, used when the advert ends, so the service must outlive the screen.
  screen.service = &service;
  screen.seconds = seconds;
  screen.countdown = &countdown;
  screen.placeholder = &cardImage;
  // The handler holds a Ref and looks it up at each click, so a click after the screen is gone
  // does nothing.
  Ref<AdScreen> ref(&screen);
  button.AddClickHandler([ref] {
    if (AdScreen* s = ref.Get()) s->Close();
  });
  e.EndConstruction();
  return root;
}

void AdScreen::OnStart() { StartTask(Play()); }

FrameTask AdScreen::Play() {
  double start = GetEngine().Time();
  for (;;) {
    co_await NextFrame();
    double elapsed = GetEngine().Time() - start;
    // The small tolerance lets frame times that add up to a hair under `seconds` count as the full
    // length instead of costing another frame.
    if (elapsed >= seconds - 1e-6) break;
    // Rounded up, so the count starts at the full length and never shows 0: with 5 seconds, 0.2
    // elapsed gives 5 and 4.3 elapsed gives 1.
    if (Text* t = countdown.Get()) t->SetText(std::to_string(static_cast<int>(std::ceil(seconds - elapsed))));
    // A slow colour swirl, so the placeholder is visibly playing.
    if (Image* p = placeholder.Get()) {
      float phase = static_cast<float>(elapsed) * 1.7f;
      p->color = {0.5f + 0.3f * std::sin(phase), 0.4f + 0.3f * std::sin(phase + 2.1f), 0.7f + 0.25f * std::sin(phase + 4.2f), 1};
    }
  }
  // Close may have ended the advert while this task was waiting; the flag keeps the result from
  // being reported twice.
  if (!closed_) {
    closed_ = true;
    if (service) service->ScreenClosed(false);
    GetEngine().Destroy(&Object());
  }
}

void AdScreen::Close() {
  if (closed_) return;
  closed_ = true;
  // True means closed early, which the service turns into Skipped; Play passes false for Finished.
  if (service) service->ScreenClosed(true);
  GetEngine().Destroy(&Object());
}

}  // namespace qf
