/*
 * Keeps callbacks in a function-local static list, so static initialisers can register before
 * main, and replays them in registration order.
 */
#include "platform/core/ProcessState.h"

#include <vector>

namespace qf {
namespace {
std::vector<std::function<void()>>& Resets() {
  static std::vector<std::function<void()>> resets;
  return resets;
}
}  // namespace

bool ProcessState::OnReset(std::function<void()> reset) {
  Resets().push_back(std::move(reset));
  return true;
}

void ProcessState::Reset() {
  for (auto& r : Resets()) r();
}

}  // namespace qf
