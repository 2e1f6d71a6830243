#include "menus/MenuScreens.h"

#include "platform/core/Engine.h"
#include "platform/core/SceneObject.h"
#include "platform/ui/RectTransform.h"

namespace game {

void MenuScreens::OnStart() {
  for (auto& s : screens) {
    // Put away by scale, not by deactivation, so the screens' components start with the scene.
    if (qf::RectTransform* r = s.rect.Get()) r->GetTransform().SetLocalScale(&s == &screens.front() ? qf::Vec3{1, 1, 1} : qf::Vec3{});
  }
  if (!screens.empty()) shown_ = screens.front().name;
}

void MenuScreens::ShowScreen(MenuScreen name) {
  if (name == shown_) return;
  // Screens further along the tab bar come in from the right, earlier ones from the left.
  int from = -1, to = -1;
  for (size_t i = 0; i < screens.size(); ++i) {
    if (screens[i].name == shown_) from = static_cast<int>(i);
    if (screens[i].name == name) to = static_cast<int>(i);
  }
  if (to < 0) return;
  shown_ = name;
  slide_.Stop();
  for (size_t i = 0; i < screens.size(); ++i) {
    qf::RectTransform* r = screens[i].rect.Get();
    if (!r) continue;
    r->GetTransform().SetLocalScale(static_cast<int>(i) == to ? qf::Vec3{1, 1, 1} : qf::Vec3{});
    r->SetAnchoredPosition({0, r->AnchoredPosition().y});
  }
  slide_ = StartTask(Slide(screens[to].rect, to > from ? 1080.0f : -1080.0f));
}

qf::FrameTask MenuScreens::Slide(qf::Ref<qf::RectTransform> rect, float from) {
  // An ease-out over `slideSeconds`, one step a fixed step.
  int steps = static_cast<int>(slideSeconds / GetEngine().FixedDeltaTime() + 0.5f);
  for (int i = 1; i <= steps; ++i) {
    qf::RectTransform* r = rect.Get();
    if (!r) co_return;
    float t = static_cast<float>(i) / static_cast<float>(steps);
    float eased = 1 - (1 - t) * (1 - t) * (1 - t);
    r->SetAnchoredPosition({from * (1 - eased), r->AnchoredPosition().y});
    co_await qf::NextFixedStep();
  }
}

}  // namespace game
