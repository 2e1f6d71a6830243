/*
 * A table of slots records the address of each live Tracked object: construction takes a slot,
 * preferring freed ones, destruction empties it, and Resolve answers only for the generation the
 * slot now holds.
 */
#include "platform/core/Handle.h"

namespace qf {
namespace {

struct Slot {
  Tracked* target = nullptr;
  uint32_t generation = 1;
};

// Slot 0 is never handed out, so a zero Ref is always empty.
std::vector<Slot>& Slots() {
  static std::vector<Slot> slots(1);
  return slots;
}
std::vector<uint32_t>& FreeSlots() {
  static std::vector<uint32_t> free;
  return free;
}

}  // namespace

Tracked::Tracked() {
  auto& slots = Slots();
  auto& free = FreeSlots();
  if (!free.empty()) {
    slot_ = free.back();
    free.pop_back();
  } else {
    slot_ = static_cast<uint32_t>(slots.size());
    slots.push_back({});
  }
  slots[slot_].target = this;
}

Tracked::~Tracked() {
  auto& s = Slots()[slot_];
  s.target = nullptr;
  // A Ref to slot 3 at generation 1 stops resolving once this makes it 2, even after another
  // object takes the slot.
  ++s.generation;
  FreeSlots().push_back(slot_);
}

uint32_t Tracked::HandleGeneration() const { return Slots()[slot_].generation; }

Tracked* Tracked::Resolve(uint32_t slot, uint32_t generation) {
  auto& slots = Slots();
  if (slot >= slots.size()) return nullptr;
  const Slot& s = slots[slot];
  return s.generation == generation ? s.target : nullptr;
}

}  // namespace qf
