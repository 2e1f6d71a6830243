// The window's frame pacing, on made-up swap times: when vsync holds it never sleeps, when the
// swap returns at once (or there is no vsync) frames are spread to the display's rate, and a stall
// does not make it rush frames out afterwards.

#include <gtest/gtest.h>

#include "platform/app/FramePacer.h"

namespace qf {
namespace {

// Runs `seconds` of frames that each take `work` seconds before the swap returns, sleeping what
// the pacer asks; the number of frames that fitted in.
int FramesIn(FramePacer& pacer, double seconds, double work, double start = 0) {
  int frames = 0;
  for (double now = start; now < start + seconds; ++frames) {
    now += work;
    now += pacer.AfterSwap(now);
  }
  return frames;
}

TEST(FramePacer, LimitsOnlyWhenVsyncIsOffOrDoesNotHold) {
  struct Case {
    const char* what;
    double refreshHz;
    bool vsync;
    double swapSeconds;  // how long a frame takes, swap included
    bool limits;
    int framesInTwoSeconds;
  };
  const Case cases[] = {
      {"vsync holds at 60 Hz", 60, true, 1.0 / 60, false, 120},
      {"vsync holds at 144 Hz", 144, true, 1.0 / 144, false, 288},
      // Accepted but not kept: detected within a probe, then limited to the display's rate.
      {"swap returns at once on a 60 Hz display", 60, true, 0.002, true, 120 + 1},
      {"swap returns at once on a 144 Hz display", 144, true, 0.001, true, 288 + 1},
      {"no vsync, rate unknown: 60 a second", 0, false, 0.001, true, 120},
      {"no vsync, frames slower than the display", 60, false, 0.025, true, 80},
  };
  for (const Case& c : cases) {
    FramePacer pacer(c.refreshHz, c.vsync);
    int frames = FramesIn(pacer, 2, c.swapSeconds);
    EXPECT_EQ(pacer.Limiting(), c.limits) << c.what;
    // Within a probe's worth of the rate: the frames before the limiter came on ran free.
    if (c.limits && c.vsync) {
      EXPECT_GT(frames, c.framesInTwoSeconds) << c.what;
      EXPECT_LT(frames, c.framesInTwoSeconds + FramePacer::kProbeSeconds / c.swapSeconds + 2) << c.what;
      // Once it limits, whole seconds go at the display's rate.
      EXPECT_NEAR(FramesIn(pacer, 1, c.swapSeconds, 10), c.framesInTwoSeconds / 2, 1) << c.what;
    } else {
      EXPECT_NEAR(frames, c.framesInTwoSeconds, 1) << c.what;
    }
  }
}

TEST(FramePacer, SaysWhenTheLimiterComesOnAndAtWhatMeasuredRate) {
  FramePacer pacer(60, true);
  int announced = 0;
  double now = 0;
  for (int i = 0; i < 2000; ++i) {
    now += 0.004;  // 250 frames a second
    now += pacer.AfterSwap(now);
    announced += pacer.JustStartedLimiting();
  }
  EXPECT_EQ(announced, 1);
  EXPECT_NEAR(pacer.MeasuredRate(), 250, 5);
  EXPECT_DOUBLE_EQ(pacer.Rate(), 60);
}

TEST(FramePacer, AStallStartsTheScheduleAfreshInsteadOfRushing) {
  FramePacer pacer(60, false);
  double now = 0;
  for (int i = 0; i < 30; ++i) now += 0.001 + pacer.AfterSwap(now + 0.001);
  now += 0.5;  // a dragged window, a debugger
  // The late frame's successor starts at once; then no burst of catch-up frames, but a period
  // (less the frame's work) between frames again.
  for (int i = 0; i < 5; ++i) {
    now += 0.001;
    const double wait = pacer.AfterSwap(now);
    EXPECT_NEAR(wait, i == 0 ? 0 : 1.0 / 60 - 0.001, 1e-9) << i;
    now += wait;
  }
}

}  // namespace
}  // namespace qf
