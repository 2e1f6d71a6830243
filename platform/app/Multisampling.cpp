/*
 * Picks the sample count from the stored setting or the kind of driver, then detects, frame by
 * frame, that drawing keeps missing the display's budget.
 */
#include "platform/app/Multisampling.h"

#include "platform/store/SettingsStore.h"

namespace qf {

MultisampleChoice ChooseSamples(std::optional<int> stored, bool softwareDriver) {
  if (stored && *stored >= 0) return {*stored, false};
  return {softwareDriver ? 0 : kAutomaticSamples, true};
}

MultisampleChoice StoredMultisampling(bool softwareDriver) {
  const SettingsStore& store = SettingsStore::Current();
  return ChooseSamples(
      store.HasKey(kMultisamplingKey) ? std::optional<int>(store.GetInt(kMultisamplingKey)) : std::nullopt,
      softwareDriver);
}

bool FrameBudget::Missed(double frameSeconds) {
  if (said_ || budget_ <= 0) return false;
  // Halfway between one refresh and two: vsync's jitter is not lateness.
  late_ += frameSeconds > budget_ * 1.5;
  if (++frames_ < kStretch) return false;
  // In a stretch of 120, 61 frames must be late; 60 are not enough. The first stretch ends with
  // stretches_ at 0, so it can't report.
  const bool missed = late_ * 2 > frames_ && stretches_ > 0;
  frames_ = late_ = 0;
  ++stretches_;
  said_ = missed;
  return missed;
}

}  // namespace qf
