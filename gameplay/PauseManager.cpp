#include "gameplay/PauseManager.h"

#include <cmath>

#include "gameplay/AdsManager.h"
#include "gameplay/GameManager.h"
#include "menus/AudioManager.h"
#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/core/Trace.h"
#include "platform/input/Input.h"
#include "platform/ui/Text.h"
#include "progression/ScoringManager.h"

namespace game {

using qf::Input;
using qf::Key;

namespace {
// Tests releases, so a key held down does not change the state again on every frame.
bool PauseKeyReleased() {
  return Input::KeyReleased(Key::Escape) || Input::KeyReleased(Key::P) || Input::KeyReleased(Key::Pause);
}

void Show(const qf::Ref<qf::SceneObject>& o, bool on) {
  if (qf::SceneObject* s = o.Get()) s->SetActive(on);
}
}  // namespace

void PauseManager::OnCreate() {
  // The pause screen is run from here while everything else stands still.
  runsWhilePaused = true;
  Show(pauseScreen, false);
  Show(countScreen, false);
}

void PauseManager::OnStart() {
  if (!gameManager) gameManager = Object().GetComponent<GameManager>();
  if (!scoringManager) scoringManager = Object().GetComponent<ScoringManager>();
  if (!audioManager) audioManager = Object().GetComponent<AudioManager>();
  if (!adsManager) adsManager = Object().GetComponent<AdsManager>();
}

bool PauseManager::RunIsPausable() const {
  GameManager* gm = gameManager.Get();
  AdsManager* ads = adsManager.Get();
  // An advert keeps its own time, and a lost run has nothing left to stop.
  return gm && gm->RunStarted() && !gm->run->over && !(ads && ads->AdInProgress());
}

bool PauseManager::Flying() const {
  GameManager* gm = gameManager.Get();
  return gm && gm->run->running;
}

void PauseManager::Pause(std::string_view reason) {
  if (state_ != State::Running || !RunIsPausable()) return;
  state_ = State::Paused;
  GetEngine().SetPaused(true);
  if (AudioManager* audio = audioManager.Get()) audio->StopEffects();
  if (qf::Text* t = scoreText.Get()) {
    ScoringManager* s = scoringManager.Get();
    t->SetText(std::to_string(s ? s->currentScore() : 0));
  }
  Show(pauseScreen, true);
  Show(countScreen, false);
  qf::Trace::Emit("pause", {{"reason", std::string(reason)}});
}

void PauseManager::Resume(std::string_view reason) {
  if (state_ != State::Paused) return;
  resumeReason_ = std::string(reason);
  // Over the revive offer nothing moves to get ready for: its countdown goes on at once, and no
  // count is drawn over its ring.
  if (GameManager* gm = gameManager.Get(); gm && !gm->run->running) {
    Continue();
    return;
  }
  state_ = State::Counting;
  countLeft_ = countSeconds;
  countShown_ = 0;
  Show(pauseScreen, false);
  Show(countScreen, true);
  ShowCount();
}

void PauseManager::ShowCount() {
  // 2.4 seconds left show as 3 and 2.0 as 2; the small tolerance keeps a remainder such as
  // 2.0000001, left by rounding, from showing as 3.
  int shown = static_cast<int>(std::ceil(countLeft_ - 1e-6));
  if (shown == countShown_) return;
  countShown_ = shown;
  if (qf::Text* t = countText.Get()) t->SetText(std::to_string(shown));
}

// The engine is still paused here, so only the screens change. The next Resume starts the count
// from its full length.
void PauseManager::BackToPaused() {
  state_ = State::Paused;
  Show(countScreen, false);
  Show(pauseScreen, true);
}

void PauseManager::Continue() {
  state_ = State::Running;
  Show(countScreen, false);
  Show(pauseScreen, false);
  GetEngine().SetPaused(false);
  qf::Trace::Emit("resume", {{"reason", resumeReason_}});
}

void PauseManager::OnUpdate() {
  const bool keyed = PauseKeyReleased();
  const bool minimised = Input::WentMinimised();
  const bool focusLost = Input::FocusWentAway();
  switch (state_) {
    case State::Running:
      if (minimised) Pause("minimised");
      else if (focusLost) Pause("focus");
      else if (keyed && Flying()) Pause("key");
      break;
    case State::Paused:
      if (keyed) Resume("key");
      break;
    case State::Counting:
      // Called away again before play goes on: back to the pause screen, still paused.
      if (keyed || minimised || focusLost) {
        BackToPaused();
        break;
      }
      countLeft_ -= GetEngine().UnscaledDeltaTime();
      if (countLeft_ <= 1e-6) Continue();
      else ShowCount();
      break;
  }
  // The music waits out a pause, and a minimised window anywhere in the scene.
  const bool hold = state_ != State::Running || Input::Minimised();
  if (hold != musicHeld_) {
    musicHeld_ = hold;
    if (AudioManager* audio = audioManager.Get()) audio->HoldMusic(hold);
  }
}

}  // namespace game
