/*
 * Runs the menu layer's motions as tasks that move a little at each fixed step. A task looks its
 * objects up again after each wait and ends if the one it steers by is gone. The background's
 * fade, the wheel's motion and the pops of listed screens each keep a handle, so a new motion
 * stops the one before it and carries on from where that left off. The slides keep no handle:
 * hideRequested_ ends a slide in. The ready flags rise when the slide in lands and fall as soon as
 * Hide is called.
 */
#include "menus/ScreenManager.h"

#include <algorithm>
#include <cmath>

#include "menus/AudioManager.h"
#include "menus/RegisterPopup.h"
#include "platform/core/Engine.h"
#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"
#include "platform/core/SceneObject.h"
#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"
#include "profile/DataInstaller.h"
#include "profile/PlayingData.h"
#include "progression/LevelsManager.h"
#include "run/RunEvents.h"
#include "selection/CircularBar.h"
#include "selection/Item.h"
#include "selection/ItemsBar.h"

namespace game {

namespace {
const bool reset = qf::ProcessState::OnReset([] { ScreenManager::screensAreReady = false; });

// One step of a slide: each vertical anchor moves the share k of its way to its target.
void SlideStep(qf::RectTransform& rt, float k, float minTarget, float maxTarget) {
  // With k at 0.2 an anchor at -1 bound for 0 goes to -0.8, then -0.64: fast at first, then ever
  // slower, so the callers need a closeness test and SlideEnd to finish. Zero offsets keep the
  // rectangle exactly on its anchors.
  qf::Vec2 mn = rt.AnchorMin(), mx = rt.AnchorMax();
  rt.SetAnchorMin({mn.x, mn.y + (minTarget - mn.y) * k});
  rt.SetAnchorMax({mx.x, mx.y + (maxTarget - mx.y) * k});
  rt.SetOffsetMin({0, 0});
  rt.SetOffsetMax({0, 0});
}

// The slide's last step lands exactly: an approach that stops close by leaves the bar a pixel or
// two off the screen's edge on a tall screen.
void SlideEnd(qf::RectTransform& rt, float minTarget, float maxTarget) {
  rt.SetAnchorMin({rt.AnchorMin().x, minTarget});
  rt.SetAnchorMax({rt.AnchorMax().x, maxTarget});
  rt.SetOffsetMin({0, 0});
  rt.SetOffsetMax({0, 0});
}
}  // namespace

void ScreenManager::OnStart() {
  (void)reset;
  // Only after a lost run, with a network, until the player has a name.
  if (gameRestarted && DataInstaller::CheckInternetConnection() && !PlayingData::PlayerNameSaved()) {
    // The pop-up is started on its way in before its field takes the caret.
    ShowPopUp(registeringMenueRT.Get());
    if (RegisterPopup* popup = registerPopup.Get()) popup->Opened();
  }
  if (auto* levels = Object().GetComponent<LevelsManager>(); levels && playerMat) playerMat->SetColor(levels->firstColor);
  Show();
}

void ScreenManager::TabClicked(std::string_view clickedTabName) {
  if (std::optional<MenuScreen> screen = ScreenNamed(clickedTabName)) {
    CircularBar* bar = circularBar.Get();
    // The event carries whether the wheel was up at the click. Tab::OnClick calls HideCircularBar
    // only after this, and that clears `showed`.
    qf::Emit(ScreenChosen{*screen, bar && bar->showed});
  } else {
    qf::Log::Error("ScreenManager: the tab \"" + std::string(clickedTabName) + "\" names no menu screen");
  }
  if (auto* audio = Object().GetComponent<AudioManager>()) audio->MenueSwitched();
}

void ScreenManager::Show() {
  // Cleared before the task starts, or the slide would end at its first step.
  hideRequested_ = false;
  StartTask(ShowSlide());
}

void ScreenManager::Hide() {
  // A slide in still under way sees this at its next step and ends without raising the ready
  // flags.
  hideRequested_ = true;
  StartTask(HideSlide());
  // Both flags fall now, not when the slide out lands, so the menu no longer counts as ready while
  // it leaves.
  screensAreReady = false;
  ready_ = false;
}

qf::FrameTask ScreenManager::ShowSlide() {
  for (;;) {
    co_await qf::NextFixedStep();
    if (hideRequested_) co_return;
    float k = 10 * GetEngine().FixedDeltaTime();
    if (qf::RectTransform* s = screensRT.Get()) SlideStep(*s, k, 0, 1);
    qf::RectTransform* tabs = tabsMenueRT.Get();
    // The tab bar's distance decides when the slide is over. Without the bar the task ends and
    // leaves the ready flags as they were.
    if (!tabs) co_return;
    SlideStep(*tabs, k, 0, 1);
    if (std::fabs(tabs->AnchorMax().y - 1) < 0.001f) {
      if (qf::RectTransform* s = screensRT.Get()) SlideEnd(*s, 0, 1);
      SlideEnd(*tabs, 0, 1);
      screensAreReady = true;
      ready_ = true;
      co_return;
    }
  }
}

qf::FrameTask ScreenManager::HideSlide() {
  for (;;) {
    co_await qf::NextFixedStep();
    // A quarter of the rate of the slide in: with fixed steps of 0.02 s the share is 0.05 a step
    // instead of 0.2. The screens leave past one edge and the tab bar past the opposite one.
    float k = 2.5f * GetEngine().FixedDeltaTime();
    if (qf::RectTransform* s = screensRT.Get()) SlideStep(*s, k, 1, 2);
    qf::RectTransform* tabs = tabsMenueRT.Get();
    if (!tabs) co_return;
    SlideStep(*tabs, k, -1, 0);
    if (std::fabs(tabs->AnchorMax().y) < 0.001f) {
      if (qf::RectTransform* s = screensRT.Get()) SlideEnd(*s, 1, 2);
      SlideEnd(*tabs, -1, 0);
      co_return;
    }
  }
}

bool ScreenManager::PopUpShown() const {
  for (const PopUp& p : popUps_) {
    // A screen popping out still counts until its scale reaches 0.
    if (qf::RectTransform* rt = p.screen.Get(); rt && rt->GetTransform().LocalScale().x > 0) return true;
  }
  return false;
}

// The result points into popUps_, so it holds only until another screen is added there. Null means
// ShowScreen has not taken this screen yet.
ScreenManager::PopUp* ScreenManager::PopUpOf(const qf::RectTransform* screen) {
  auto it = std::find_if(popUps_.begin(), popUps_.end(), [screen](const PopUp& p) { return p.screen.Get() == screen; });
  return it == popUps_.end() ? nullptr : &*it;
}

void ScreenManager::ShowScreen(qf::RectTransform* screen) {
  if (!screen) return;
  PopUp* p = PopUpOf(screen);
  if (!p) p = &popUps_.emplace_back(PopUp{screen, {}});
  // A pop out still under way turns round: the two would pull the screen both ways at once.
  p->pop.Stop();
  p->pop = StartTask(Pop(screen, true));
}

void ScreenManager::HideScreen(qf::RectTransform* screen) {
  if (!screen) return;
  PopUp* p = PopUpOf(screen);
  // A screen without an entry has no earlier pop to stop. It pops out untracked, and no entry is
  // made for it.
  if (!p) {
    StartTask(Pop(screen, false));
    return;
  }
  p->pop.Stop();
  p->pop = StartTask(Pop(screen, false));
}

qf::FrameTask ScreenManager::Pop(qf::Ref<qf::RectTransform> screen, bool in) {
  qf::RectTransform* rt = screen.Get();
  // The pop starts from the scale the screen has now, so one that turns round halfway goes on
  // without a jump.
  qf::Vec3 s = rt->GetTransform().LocalScale();
  // The scale changes by 2 a second: a full pop takes about half a second, and one turned round at
  // 0.6 needs about 0.3 s to vanish.
  float step = (in ? 2 : -2) * GetEngine().FixedDeltaTime();
  co_await qf::NextFixedStep();
  for (;;) {
    rt = screen.Get();
    if (!rt) co_return;
    // The next value is tested before it is set, so the scale never passes 1 or falls below 0.
    if (in ? s.x + step >= 1 : s.x + step <= 0) {
      rt->GetTransform().SetLocalScale(in ? qf::Vec3{1, 1, 0} : qf::Vec3{0, 0, 0});
      co_return;
    }
    s.x += step;
    s.y += step;
    rt->GetTransform().SetLocalScale(s);
    co_await qf::NextFixedStep();
  }
}

// This makes no entry in popUps_, so PopUpShown counts the screen only if ShowScreen has taken it
// before.
void ScreenManager::ShowWithoutAnimation(qf::RectTransform* screen) {
  if (screen) screen->GetTransform().SetLocalScale({1, 1, 1});
}

void ScreenManager::CloseWithoutAnimation(qf::RectTransform* screen) {
  if (screen) screen->GetTransform().SetLocalScale({0, 0, 0});
}

void ScreenManager::ShowBackground() {
  // A finished fade out leaves the object inactive, so it has to be switched on again before the
  // fade in.
  if (qf::Image* bg = background.Get()) bg->Object().SetActive(true);
  fade_.Stop();
  fade_ = StartTask(Fade(true));
}

void ScreenManager::ShowPopUp(qf::RectTransform* screen) {
  ShowBackground();
  ShowScreen(screen);
}

void ScreenManager::HidePopUp(qf::RectTransform* screen) {
  HideScreen(screen);
  HideBackground();
}

void ScreenManager::HideBackground() {
  fade_.Stop();
  fade_ = StartTask(Fade(false));
}

qf::FrameTask ScreenManager::Fade(bool in) {
  qf::Image* bg = background.Get();
  if (!bg) co_return;
  // Starting from the present colour lets a fade that is turned round go on from the alpha it had
  // reached.
  qf::Color c = bg->color;
  co_await qf::NextFixedStep();
  for (;;) {
    bg = background.Get();
    if (!bg) co_return;
    c.a += (in ? 2 : -2) * GetEngine().FixedDeltaTime();
    bg->color = c;
    // The background stays partly see-through: from alpha 0, at 2 a second, it gets to 0.8 in
    // about 0.4 s.
    if (in && c.a >= 0.8f) co_return;
    if (!in && c.a <= 0) {
      bg->Object().SetActive(false);
      co_return;
    }
    co_await qf::NextFixedStep();
  }
}

void ScreenManager::ShowCircularBar() {
  CircularBar* bar = circularBar.Get();
  // Up and still, or on its way up: nothing to do. A sink under way turns round.
  if (!bar || bar->showed || (wheelRising_ && wheelMotion_.Running())) return;
  wheelMotion_.Stop();
  // Which way the motion goes. It keeps its value after the motion ends, so it is read only
  // together with wheelMotion_.Running().
  wheelRising_ = true;
  wheelMotion_ = StartTask(Raise());
  ItemsBar* wheel = bar->itemsBar.Get();
  Item* selected = bar->SelectedItem();
  // Turns the wheel to the selected item: with an offset of 30 and index 3 the angle is 90. With
  // nothing selected it keeps its angle.
  if (wheel && selected) wheel->SetAngle(wheel->offsetBetweenChild * static_cast<float>(selected->index));
}

qf::FrameTask ScreenManager::Raise() {
  co_await qf::NextFixedStep();
  for (;;) {
    CircularBar* bar = circularBar.Get();
    if (!bar) co_return;
    qf::Vec3 p = bar->GetTransform().Position();
    float y = p.y + 50 * GetEngine().FixedDeltaTime();
    bar->GetTransform().SetPosition({p.x, y, p.z});
    // `showed` turns true only on arrival. From -120 to -100 at 50 units a second that takes about
    // 0.4 s, and a tab clicked meanwhile takes no item from the wheel.
    if (y >= -100) {
      bar->showed = true;
      co_return;
    }
    co_await qf::NextFixedStep();
  }
}

void ScreenManager::HideCircularBar() {
  CircularBar* bar = circularBar.Get();
  // Down and still, or on its way down: nothing to do. A rise under way turns round.
  const bool moving = wheelMotion_.Running();
  if (!bar || (!moving && bar->GetTransform().Position().y <= -120) || (moving && !wheelRising_)) return;
  // Cleared at the start of the sinking, not at its end, so a wheel on its way down no longer
  // counts as shown.
  bar->showed = false;
  if (bar->Object().ChildCount() > 0) {
    if (auto* wheel = bar->Object().Child(0).GetComponent<ItemsBar>()) wheel->showed = false;
  }
  wheelMotion_.Stop();
  wheelRising_ = false;
  wheelMotion_ = StartTask(Lower());
}

qf::FrameTask ScreenManager::Lower() {
  co_await qf::NextFixedStep();
  for (;;) {
    CircularBar* bar = circularBar.Get();
    if (!bar) co_return;
    qf::Vec3 p = bar->GetTransform().Position();
    float y = p.y - 50 * GetEngine().FixedDeltaTime();
    // The step that would reach -120 is not taken, so the wheel comes to rest just above it.
    if (y <= -120) co_return;
    bar->GetTransform().SetPosition({p.x, y, p.z});
    co_await qf::NextFixedStep();
  }
}

}  // namespace game
