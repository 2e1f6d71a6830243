#pragma once
// Process-wide values (static members that survive scene loads) register a reset here, so a test
// can start as a fresh process would with one call.

#include <functional>

namespace qf {

class ProcessState {
 public:
  // Registers a reset; returns true so it can initialise a static.
  static bool OnReset(std::function<void()> reset);
  // Runs every registered reset.
  static void Reset();
};

}  // namespace qf
