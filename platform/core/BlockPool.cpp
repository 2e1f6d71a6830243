#include "platform/core/BlockPool.h"

#include <atomic>
#include <new>
#include <thread>

namespace qf::BlockPool {
namespace {

constexpr std::size_t kStep = alignof(std::max_align_t);
constexpr std::size_t kLargest = 1024;  // bigger objects are rare: the heap serves them
constexpr std::size_t kClasses = kLargest / kStep;
constexpr int kBlocksPerChunk = 32;

struct FreeBlock {
  FreeBlock* next;
};

struct Lists {
  // Held for a handful of instructions, nearly always by the frame loop's thread alone: a flag
  // costs a fraction of a mutex's lock and unlock, which Bullet's churn of small blocks with
  // every group that comes and goes would pay hundreds of times a group.
  std::atomic_flag busy;
  FreeBlock* head[kClasses] = {};
};

class Hold {
 public:
  explicit Hold(Lists& lists) : flag_(lists.busy) {
    while (flag_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  ~Hold() { flag_.clear(std::memory_order_release); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  std::atomic_flag& flag_;
};

// Never destroyed: objects may still be freed while statics are torn down. The chunks stay
// reachable through the lists, so a leak checker does not count them.
Lists& TheLists() {
  static Lists* lists = new Lists;
  return *lists;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;  // let the sanitizer see every use after free
#else
constexpr bool kPooled = true;
#endif

}  // namespace

void* Take(std::size_t size) {
  if (!kPooled || size == 0 || size > kLargest) return ::operator new(size);
  std::size_t c = (size - 1) / kStep;
  Lists& lists = TheLists();
  Hold hold(lists);
  if (!lists.head[c]) {
    std::size_t blockSize = (c + 1) * kStep;
    auto* chunk = static_cast<unsigned char*>(::operator new(blockSize* kBlocksPerChunk));
    for (int i = kBlocksPerChunk - 1; i >= 0; --i) {
      auto* b = reinterpret_cast<FreeBlock*>(chunk + static_cast<std::size_t>(i) * blockSize);
      b->next = lists.head[c];
      lists.head[c] = b;
    }
  }
  FreeBlock* b = lists.head[c];
  lists.head[c] = b->next;
  return b;
}

void Give(void* block, std::size_t size) noexcept {
  if (!block) return;
  if (!kPooled || size == 0 || size > kLargest) {
    ::operator delete(block);
    return;
  }
  std::size_t c = (size - 1) / kStep;
  Lists& lists = TheLists();
  Hold hold(lists);
  auto* b = static_cast<FreeBlock*>(block);
  b->next = lists.head[c];
  lists.head[c] = b;
}

}  // namespace qf::BlockPool
