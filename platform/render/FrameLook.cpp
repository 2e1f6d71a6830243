/*
 * Keeps one shared list of the existing effect sources, each remembering its own slot so that it
 * leaves without a search.
 */
#include "platform/render/FrameLook.h"

namespace qf {
namespace {
std::vector<FrameLookSource*>& Registry() {
  static std::vector<FrameLookSource*> all;
  return all;
}
}  // namespace

void FrameLook::Clear() {
  cameraOffset = {};
  cameraRoll = 0;
  glint = 0;
  starTrail = 0;
  glows.clear();
  belowUi.Clear();
  aboveUi.Clear();
}

FrameLookSource::FrameLookSource() {
  registryIndex_ = Registry().size();
  Registry().push_back(this);
}

FrameLookSource::~FrameLookSource() {
  auto& all = Registry();
  // Removing slot 1 of 4 moves slot 3 there and corrects its index; the last source merely
  // overwrites itself before the pop.
  all[registryIndex_] = all.back();
  all[registryIndex_]->registryIndex_ = registryIndex_;
  all.pop_back();
}

const std::vector<FrameLookSource*>& FrameLookSource::All() { return Registry(); }

}  // namespace qf
