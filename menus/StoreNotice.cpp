/*
 * Asks the store for its state at each update, and touches the label and the line only when that
 * has changed.
 */
#include "menus/StoreNotice.h"

#include "platform/core/SceneObject.h"
#include "platform/ui/Text.h"

namespace game {

void StoreNotice::OnUpdate() {
  using Keeping = qf::SettingsStore::Keeping;
  const Keeping now = qf::SettingsStore::Current().KeepingNow();
  if (now == shown_) return;
  shown_ = now;
  if (qf::Text* t = label.Get()) {
    if (now == Keeping::ThisRun) t->SetText(thisRunText);
    else if (now == Keeping::OtherTab) t->SetText(otherTabText);
    else if (now == Keeping::Failing) t->SetText(failingText);
  }
  // Kept sets no text, it only hides the line.
  if (qf::SceneObject* o = line.Get()) o->SetActive(now != Keeping::Kept);
}

}  // namespace game
