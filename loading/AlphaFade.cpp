/*
 * Scales the alpha of the images and texts at and below one object by a factor of the time since
 * the start. The targets are gathered once, at start, so later additions are not faded. Each frame
 * scales the stored alpha, not the current one, so the factors do not compound.
 */
#include "loading/AlphaFade.h"

#include <algorithm>

#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"

namespace game {

namespace {

float Ease(float x) {
  x = std::clamp(x, 0.0f, 1.0f);
  return x * x * (3 - 2 * x);
}

void Collect(qf::SceneObject& o, std::vector<qf::Image*>& images, std::vector<qf::Text*>& texts) {
  for (qf::Image* i : o.GetComponents<qf::Image>()) images.push_back(i);
  for (qf::Text* t : o.GetComponents<qf::Text>()) texts.push_back(t);
  for (int c = 0; c < o.ChildCount(); ++c) Collect(o.Child(c), images, texts);
}

}  // namespace

float AlphaFade::AlphaAt(float seconds) const {
  if (seconds < fadeInSeconds) return fromAlpha + (1 - fromAlpha) * Ease(seconds / fadeInSeconds);
  seconds -= fadeInSeconds;
  if (seconds < holdSeconds) return 1;
  seconds -= holdSeconds;
  if (seconds < fadeOutSeconds) return 1 - Ease(seconds / fadeOutSeconds);
  return 0;
}

void AlphaFade::OnStart() {
  std::vector<qf::Image*> images;
  std::vector<qf::Text*> texts;
  Collect(Object(), images, texts);
  for (qf::Image* i : images) targets_.push_back({i, {}, i->color.a});
  for (qf::Text* t : texts) targets_.push_back({{}, t, t->color.a});
  // The first frame drawn already shows the start of the fade.
  Apply();
}

void AlphaFade::OnUpdate() {
  elapsed_ += GetEngine().DeltaTime();
  Apply();
}

void AlphaFade::Apply() {
  const float k = AlphaAt(elapsed_);
  for (const Target& t : targets_) {
    if (qf::Image* i = t.image.Get()) i->color.a = t.alpha * k;
    if (qf::Text* l = t.text.Get()) l->color.a = t.alpha * k;
  }
}

}  // namespace game
