#include "content/GameSceneParts.h"
#include "content/UiBuild.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"

using qf::SceneObject;
using namespace ui_build;

// The revive offer: the run's score in a draining ring, an advert to go on, or skip.
ReviveScreen BuildReviveScreen(qf::Engine& e, SceneObject& canvas) {
  SceneObject& revive = Widget(e, "ReviveScreen", canvas, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {1080, 1920});
  auto& shade = revive.AddComponent<qf::Image>();
  shade.color = {0.02f, 0.02f, 0.06f, 0.72f};
  SceneObject& ring = Widget(e, "ReviveRing", revive, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 220}, {460, 460});
  auto& ringTrack = ring.AddComponent<qf::Image>();
  ringTrack.color = {1, 1, 1, 0.12f};
  ringTrack.cornerRadius = 230;
  SceneObject& ringFill = Widget(e, "ReviveCountdown", ring, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {460, 460});
  auto& countdownImage = ringFill.AddComponent<qf::Image>();
  countdownImage.color = {1, 0.45f, 0.35f, 0.9f};
  countdownImage.cornerRadius = 230;
  countdownImage.fillMethod = qf::Image::FillMethod::Radial;
  countdownImage.fillOrigin = 2;
  countdownImage.raycastTarget = false;
  SceneObject& inner = Widget(e, "ReviveInner", ring, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {380, 380});
  auto& innerImage = inner.AddComponent<qf::Image>();
  innerImage.color = {0.08f, 0.08f, 0.18f, 1};
  innerImage.cornerRadius = 190;
  innerImage.raycastTarget = false;
  qf::Text& reviveScore = Label(e, "ReviveScoreText", inner, "0", 150, true);
  reviveScore.color = {1, 1, 1, 1};
  qf::Text& reviveTitle = Label(e, "ReviveTitle", Widget(e, "ReviveTitleArea", revive, {0.5f, 0.5f}, {0.5f, 0.5f},
                                                          {0, 580}, {1000, 140}),
                                "CONTINUE?", 100, true);
  reviveTitle.color = {1, 1, 1, 1};
  qf::Button& watchAd = RoundButton(e, "WatchAd", revive, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, -220}, {720, 170},
                                    "WATCH AD TO REVIVE", 54);
  watchAd.Object().GetComponent<qf::Image>()->color = {0.2f, 0.75f, 0.45f, 1};
  qf::Button& skip = RoundButton(e, "Skip", revive, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, -430}, {400, 130}, "SKIP", 50);
  shade.color.a = 0;  // the dimming background does the darkening
  revive.transform.SetLocalScale({0, 0, 0});  // pops in on the first wrong wall
  return {&revive, &countdownImage, &reviveScore, &watchAd, &skip};
}
