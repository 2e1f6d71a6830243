/*
 * Counts the run's shared fraction down in fixed steps and sends one message at zero;
 * StartCounting and Stope both refill it.
 */
#include "gameplay/ReviveCounter.h"

#include <algorithm>

#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/ui/Image.h"
#include "run/Names.h"

namespace game {

void ReviveCounter::SetValue(float v) {
  run->countdown = v == v ? std::clamp(v, 0.0f, 1.0f) : 0.0f;  // NaN reads as run out
  if (qf::Image* image = fillImage.Get()) image->SetFillAmount(run->countdown);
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
  // With seconds at 5, a 0.02 s step takes off 0.004, so a full countdown lasts about 250 steps.
  SetValue(value() - GetEngine().FixedDeltaTime() / seconds);
  // counterIsRunning stays true at zero, so finished alone prevents a repeat.
  if (value() <= 0 && !finished) {
    OnFinish();
    finished = true;
  }
}

void ReviveCounter::OnFinish() {
  if (qf::SceneObject* c = controller.Get()) c->SendMessage(names::kReviveCounterFinished);
}

}  // namespace game
