/*
 * Turns a click into a tab switch or, on the active main tab, a run start. SetActive keeps one tab
 * active by switching off its siblings under the same parent, and each change starts a fade of the
 * tab's mark. The screen manager and the highlight are then told.
 */
#include "menus/Tab.h"

#include "menus/ScreenManager.h"
#include "menus/TabsAnimationManager.h"
#include "platform/core/Engine.h"
#include "platform/core/ProcessState.h"
#include "platform/core/SceneObject.h"
#include "platform/ui/Image.h"
#include "run/Names.h"
#include "selection/CircularBar.h"
#include "selection/ItemsBar.h"

namespace game {

namespace {
const bool reset = qf::ProcessState::OnReset([] { Tab::tabs.clear(); });
}  // namespace

void Tab::OnStart() {
  (void)reset;
  if (Object().ChildCount() > 0) activeImage = Object().Child(0).GetComponent<qf::Image>();
  tabs.emplace_back(this);
  if (active) {
    if (qf::Image* mark = activeImage.Get()) mark->color.a = 1;
    if (TabsAnimationManager* m = highlight.Get()) m->Highlight(Object());
  }
}

void Tab::SetActive(bool value) {
  active = value;
  // The tab bar's other tabs, which stand beside this one.
  if (qf::SceneObject* bar = value ? Object().Parent() : nullptr) {
    for (int i = 0; i < bar->ChildCount(); ++i) {
      Tab* t = bar->Child(i).GetComponent<Tab>();
      // The inner call passes false, so it looks at no siblings and the recursion stops there.
      if (t && t != this && t->active) t->SetActive(false);
    }
  }
  StartTask(ActiveAnimation(value));
}

qf::FrameTask Tab::ActiveAnimation(bool value) {
  float a = value ? 0.0f : 1.0f;
  co_await qf::NextFixedStep();
  for (;;) {
    float h = GetEngine().FixedDeltaTime();
    a = value ? a + h * 10 : a - h * 10;
    if (qf::Image* mark = activeImage.Get()) mark->color.a = a;
    // Tested after the alpha is set, so the last value lies just past 0 or 1.
    if (a < 0 || a > 1) co_return;
    co_await qf::NextFixedStep();
  }
}

bool Tab::OpensSelector() const { return name == ScreenName(MenuScreen::PlayerSelector); }

void Tab::OnClick() {
  ScreenManager* s = screenManager.Get();
  TabsAnimationManager* m = highlight.Get();
  if (active && name == ScreenName(MenuScreen::Main)) {
    if (s) s->Hide();
    if (runRequested) runRequested();
  }
  if (active) return;
  SetActive(true);
  if (m) m->Highlight(Object());
  if (s) s->TabClicked(name);
  CircularBar* b = circularBar.Get();
  // The item is taken while `showed` is still true: HideCircularBar clears it.
  if (b && b->showed && b->itemsBar) b->SelectItem(b->itemsBar->GetCurrentItem());
  if (s) s->HideCircularBar();
}

}  // namespace game
