/*
 * Keeps the time left in the image's own fill amount, or in unboundValue_ without an image.
 * StartCounting fills it, and fixed updates drain it while the counter runs.
 */
#include "gameplay/ReviveCounter.h"

#include <algorithm>

#include "gameplay/GameManager.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/ui/Image.h"

float ReviveCounter::value() const {
  const qf::Image* image = fillImage.Get();
  return image ? image->FillAmount() : unboundValue_;
}

void ReviveCounter::SetValue(float v) {
  if (qf::Image* image = fillImage.Get()) image->SetFillAmount(v);
  unboundValue_ = std::clamp(v, 0.0f, 1.0f);
}

void ReviveCounter::StartCounting() {
  counterIsRunning = true;
  finished = false;
  SetValue(1);
}

void ReviveCounter::Stope() {
  counterIsRunning = false;
  SetValue(1);
  finished = false;
}

void ReviveCounter::OnFixedUpdate() {
  if (!counterIsRunning) return;
  // With 5 seconds, a step of 0.02 takes off 0.004.
  SetValue(value() - GetEngine().FixedDeltaTime() / seconds);
  if (value() <= 0 && !finished) {
    OnFinish();
    // Counting goes on at zero, so this flag keeps the message to one.
    finished = true;
  }
}

void ReviveCounter::OnFinish() {
  if (GameManager* gm = GameManager::instance.Get()) gm->Object().SendMessage("ReviveCounterFinished");
}
