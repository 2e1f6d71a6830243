#pragma once
// Reused storage for small, often made and dropped objects (scene objects and components): a
// freed block goes on a list for its size and the next object of that size takes it, so steady
// spawning and destroying makes no heap allocations once the lists have grown to the peak.

#include <cstddef>

namespace qf::BlockPool {

// Storage for `size` bytes, aligned like operator new; Give takes it back with the same size.
void* Take(std::size_t size);
void Give(void* block, std::size_t size) noexcept;

// A standard allocator over the blocks, for the small lists that come and go with the objects.
template <class T>
struct Allocator {
  using value_type = T;
  Allocator() = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    return static_cast<T*>(Take(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { Give(p, n * sizeof(T)); }
  friend bool operator==(const Allocator&, const Allocator&) { return true; }
};

}  // namespace qf::BlockPool
