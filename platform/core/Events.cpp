#include "platform/core/Events.h"

namespace qf {

void EventQueue::Flush() {
  if (flushing_ || order_.empty()) return;
  flushing_ = true;
  // Nothing is queued during the flush (nested events are delivered at once), so the list holds.
  for (size_t i = 0; i < order_.size() && !dropRequested_; ++i) order_[i]->DeliverNext();
  for (ChannelBase* c : order_) c->ClearPending();
  order_.clear();
  flushing_ = false;
  dropRequested_ = false;
}

void EventQueue::DropPending() {
  if (flushing_) {
    // A subscriber unloaded the scene: the flush under way stops after it.
    dropRequested_ = true;
    return;
  }
  for (ChannelBase* c : order_) c->ClearPending();
  order_.clear();
}

}  // namespace qf
