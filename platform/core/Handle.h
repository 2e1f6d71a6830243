#pragma once
// Weak handles with a generation. Scene objects and components register in one process-wide slot
// table; a Ref<T> names a slot and the generation it saw, so it reads as empty once its target is
// deleted, even after the slot has been reused.
//
// Deleted, not destroyed: a destroy only marks its target, which is deleted at the end of the
// frame. Until then a Ref still reads the marked target and the target stays whole and usable
// (code later in the same frame may still read its values and count it among its parent's
// children); ask IsDestroyed() to tell a marked target from a live one.

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "platform/core/BlockPool.h"

namespace qf {

// Base of everything a Ref can point at. Not copyable: the slot belongs to this one address.
class Tracked {
 public:
  Tracked();
  virtual ~Tracked();
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;

  // Scene objects and components come and go with every spawn: their storage is reused.
  static void* operator new(std::size_t size) { return BlockPool::Take(size); }
  static void operator delete(void* p, std::size_t size) noexcept { BlockPool::Give(p, size); }
  // Over-aligned kinds are not pooled.
  static void* operator new(std::size_t size, std::align_val_t a) { return ::operator new(size, a); }
  static void operator delete(void* p, std::size_t, std::align_val_t a) noexcept { ::operator delete(p, a); }

  uint32_t HandleSlot() const { return slot_; }
  uint32_t HandleGeneration() const;

  // The live target in a slot with the given generation, or nullptr.
  static Tracked* Resolve(uint32_t slot, uint32_t generation);

 private:
  uint32_t slot_;
};

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(T* target) {  // NOLINT: implicit from a pointer is the point of a handle
    if (target) {
      slot_ = static_cast<const Tracked*>(target)->HandleSlot();
      generation_ = static_cast<const Tracked*>(target)->HandleGeneration();
    }
  }
  Ref(T& target) : Ref(&target) {}  // NOLINT
  template <class U>
  Ref(const Ref<U>& other) : Ref(other.Get()) {}  // NOLINT: upcast

  T* Get() const {
    if (slot_ == 0) return nullptr;
    return static_cast<T*>(Tracked::Resolve(slot_, generation_));
  }
  T* operator->() const { return Get(); }
  T& operator*() const { return *Get(); }
  explicit operator bool() const { return Get() != nullptr; }
  bool operator==(const Ref& o) const { return slot_ == o.slot_ && generation_ == o.generation_; }
  void Reset() {
    slot_ = 0;
    generation_ = 0;
  }

 private:
  uint32_t slot_ = 0;
  uint32_t generation_ = 0;
};

}  // namespace qf
