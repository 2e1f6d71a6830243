/*
 * Moves four buttons between their own places and quarters of the screen. The start copies each
 * button's placements and image colour, and every later switch builds from those copies, so
 * repeated switching does not drift. A SetOn that comes before the copies are complete only
 * records the choice, which the start then applies.
 */
#include "gameplay/TapZones.h"

#include "platform/core/SceneObject.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"

namespace game {

void TapZones::OnStart() {
  for (size_t slot = 0; slot < buttons.size(); ++slot) {
    qf::Button* b = buttons[slot].Get();
    qf::Placement* p = b ? b->Object().GetComponent<qf::Placement>() : nullptr;
    qf::Image* image = b ? b->Object().GetComponent<qf::Image>() : nullptr;
    if (!p || !image) return;
    kept_[slot] = {p->tall, p->wide, image->color};
  }
  taken_ = true;
  // SetOn acts only on a change, so the recorded choice is dropped first; otherwise this call
  // would return early.
  if (on_) {
    on_ = false;
    SetOn(true);
  }
}

void TapZones::SetOn(bool on) {
  const bool changed = on != on_;
  on_ = on;
  if (!taken_ || !changed) return;
  for (size_t slot = 0; slot < buttons.size(); ++slot) {
    qf::Button* b = buttons[slot].Get();
    if (!b) continue;
    qf::SceneObject& o = b->Object();
    const Kept& k = kept_[slot];
    // The slot's low bit picks the right half and its high bit the upper: slot 2 spans (0, 0.5) to
    // (0.5, 1).
    qf::Placement::Spot zone =
        qf::Placement::Spot::Spanning({slot % 2 ? 0.5f : 0.0f, slot / 2 ? 0.5f : 0.0f},
                                      {slot % 2 ? 1.0f : 0.5f, slot / 2 ? 1.0f : 0.5f}, {0, 0}, {0, 0});
    auto* p = o.GetComponent<qf::Placement>();
    if (p) {
      // The label's size and the plate's corners stay; only the rectangle is the zone's.
      qf::Placement::Spot tall = k.tall, wide = k.wide;
      if (on) {
        for (qf::Placement::Spot* s : {&tall, &wide}) {
          zone.fontSize = s->fontSize;
          zone.cornerRadius = s->cornerRadius;
          *s = zone;
        }
      }
      p->Set(tall, wide);
    }
    if (auto* image = o.GetComponent<qf::Image>()) {
      image->color = k.color;
      if (on) image->color.a = 0;
    }
    // The arrow would float in the middle of its quarter.
    if (o.ChildCount() > 0) o.Child(0).SetActive(!on);
  }
}

}  // namespace game
