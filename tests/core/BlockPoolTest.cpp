#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/core/BlockPool.h"

namespace qf {
namespace {

// Threads that take and give back blocks at once (the frame loop, network and audio threads all
// do) never get a block another holds: each fills its blocks with its own mark and finds it intact.
TEST(BlockPool, ThreadsTakingAndGivingAtOnceNeverShareABlock) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<int> faults(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &faults] {
      struct Held {
        unsigned char* p;
        std::size_t size;
      };
      std::vector<Held> held;
      held.reserve(64);
      auto mark = static_cast<unsigned char>(0x40 + t);
      for (int i = 0; i < kRounds; ++i) {
        std::size_t size = 8 + static_cast<std::size_t>((i * 37 + t * 11) % 300);
        auto* p = static_cast<unsigned char*>(BlockPool::Take(size));
        std::memset(p, mark, size);
        held.push_back({p, size});
        if (held.size() == 64 || i % 7 == 0) {
          for (const Held& h : held) {
            for (std::size_t k = 0; k < h.size; ++k) faults[t] += h.p[k] != mark;
            BlockPool::Give(h.p, h.size);
          }
          held.clear();
        }
      }
      for (const Held& h : held) BlockPool::Give(h.p, h.size);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace qf
