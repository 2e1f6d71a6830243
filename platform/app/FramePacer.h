#pragma once
// Keeps a window's frame rate at the display's. With vsync the swap waits for the display and the
// pacer only watches; without vsync, or when the swap returns at once all the same (drivers and
// virtual displays may accept a swap interval that they do not keep), it says how long to sleep
// after each frame, so an idle menu costs little instead of drawing hundreds of frames a second.
// No clock of its own: it is handed the time, so tests can run it on made-up times.

namespace qf {

class FramePacer {
 public:
  static constexpr double kFallbackHz = 60;  // when the display does not say
  // The swap keeps up with the display unless frames come this much faster than its rate.
  static constexpr double kTooFast = 1.5;
  static constexpr double kProbeSeconds = 0.5;

  // `refreshHz` the display's rate (0 or less: unknown); `vsync` whether a swap interval was set.
  FramePacer(double refreshHz, bool vsync);

  // Call once a frame, after the swap, with a steady time in seconds; returns the seconds to
  // sleep before the next frame starts (0: go on at once).
  double AfterSwap(double now);

  bool Limiting() const { return limiting_; }
  double Rate() const { return 1 / period_; }
  // The frame rate that made the pacer limit, measured with vsync on; 0 when vsync was off.
  double MeasuredRate() const { return measuredRate_; }
  // True once, on the frame the limiter came on because vsync did not hold.
  bool JustStartedLimiting() const { return justStarted_; }

 private:
  double period_;
  bool limiting_;
  bool justStarted_ = false;
  double measuredRate_ = 0;
  // The probe: frames counted since probeStart_.
  bool probing_ = false;
  double probeStart_ = 0;
  int probeFrames_ = 0;
  // The limiter: when the frame just shown was due to start; negative before the first.
  double frameStart_ = -1;
};

}  // namespace qf
