#pragma once
// Multisampling as the player chose it. The settings store's "Multisampling" key holds the samples
// a pixel (0: none). Absent or negative it is automatic: none on a software rasteriser, where it
// costs most of a frame, 4 on a GPU, and none from the moment frames are seen to miss their budget
// with it.

#include <optional>

namespace qf {

inline constexpr const char* kMultisamplingKey = "Multisampling";
inline constexpr int kAutomaticSamples = 4;

struct MultisampleChoice {
  int samples = 0;
  bool automatic = true;
};

// From the stored value (none: the key is absent) and whether the driver rasterises in software.
MultisampleChoice ChooseSamples(std::optional<int> stored, bool softwareDriver);
// The same from the current settings store.
MultisampleChoice StoredMultisampling(bool softwareDriver);

// Watches the frames of a window drawn with automatic multisampling and says when to give it up:
// once most frames of a stretch come later than the display's budget allows (a frame that misses
// a refresh takes about two), after the first stretch, which scene loading may slow.
class FrameBudget {
 public:
  static constexpr int kStretch = 120;  // frames

  explicit FrameBudget(double budgetSeconds) : budget_(budgetSeconds) {}
  // Notes one frame's time; true once, for the frame that ends a stretch that missed.
  bool Missed(double frameSeconds);

 private:
  double budget_;
  int frames_ = 0, late_ = 0, stretches_ = 0;
  bool said_ = false;
};

}  // namespace qf
