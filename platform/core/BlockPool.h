#pragma once
// Reused storage for small, often made and dropped objects (scene objects and components): a
// freed block goes on a list for its size and the next object of that size takes it, so steady
// spawning and destroying makes no heap allocations once the lists have grown to the peak.

#include <cstddef>

namespace qf::BlockPool {

// Storage for `size` bytes, aligned like operator new; Give takes it back with the same size.
void* Take(std::size_t size);
void Give(void* block, std::size_t size) noexcept;

}  // namespace qf::BlockPool
