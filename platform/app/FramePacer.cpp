#include "platform/app/FramePacer.h"

#include <algorithm>

namespace qf {

FramePacer::FramePacer(double refreshHz, bool vsync)
    : period_(1 / (refreshHz > 0 ? refreshHz : kFallbackHz)), limiting_(!vsync) {}

double FramePacer::AfterSwap(double now) {
  justStarted_ = false;
  if (!limiting_) {
    // Whole probe windows, one after another: vsync that holds at first may stop holding (a
    // window moved to another display, a compositor that stops throttling).
    if (!probing_) {
      probing_ = true;
      probeStart_ = now;
      probeFrames_ = 0;
      return 0;
    }
    ++probeFrames_;
    const double elapsed = now - probeStart_;
    if (elapsed < kProbeSeconds) return 0;
    const double rate = probeFrames_ / elapsed;
    probing_ = false;
    if (rate <= kTooFast / period_) return 0;
    limiting_ = true;
    justStarted_ = true;
    measuredRate_ = rate;
  }
  // First frame, or a stall (a slow frame, a dragged window): start afresh from now rather than
  // rushing frames out to catch up.
  if (next_ < 0 || now > next_ + period_) next_ = now;
  next_ += period_;
  return std::max(0.0, next_ - now);
}

}  // namespace qf
