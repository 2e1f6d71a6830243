#include "platform/app/FramePacer.h"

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
  // The next frame is due a period after this one started. A frame that took longer (a slow
  // frame, a stall, a dragged window) lets the next start at once, but is not made up for by
  // rushing the ones after it.
  const double due = frameStart_ + period_;
  if (frameStart_ < 0 || due < now) {
    frameStart_ = now;
    return 0;
  }
  frameStart_ = due;  // not the time the sleep ends: oversleeping once does not slow every frame
  return due - now;
}

}  // namespace qf
