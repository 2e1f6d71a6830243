// Multisampling as the settings store has it: the player's sample count, else automatic (off on a
// software rasteriser, on with a GPU), and the watch that gives automatic multisampling up once
// most frames miss the display's pace.

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/app/Multisampling.h"
#include "platform/render/Renderer.h"
#include "platform/store/SettingsStore.h"

namespace qf {
namespace {

TEST(Multisampling, TheStoredCountWinsElseTheDriverDecides) {
  struct Case {
    const char* what;
    std::optional<int> stored;
    const char* driver;
    int samples;
    bool automatic;
  };
  const Case cases[] = {
      {"absent, Mesa's software rasteriser", std::nullopt, "llvmpipe (LLVM 15.0.6, 256 bits)", 0, true},
      {"absent, Mesa's softpipe", std::nullopt, "softpipe", 0, true},
      {"absent, the browser's SwiftShader", std::nullopt, "ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device))", 0, true},
      {"absent, a GPU", std::nullopt, "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)", kAutomaticSamples, true},
      {"negative: automatic", -1, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", kAutomaticSamples, true},
      {"off, on a GPU", 0, "NVIDIA GeForce RTX 3060", 0, false},
      {"8 asked for, on software", 8, "llvmpipe (LLVM 15.0.6, 256 bits)", 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MultisampleChoice choice = ChooseSamples(c.stored, Renderer::IsSoftwareDriver(c.driver));
    EXPECT_EQ(choice.samples, c.samples);
    EXPECT_EQ(choice.automatic, c.automatic);
  }
  SettingsStore store;
  SettingsStore::SetCurrent(&store);
  EXPECT_TRUE(StoredMultisampling(false).automatic);
  store.SetInt(kMultisamplingKey, 2);
  EXPECT_EQ(StoredMultisampling(false).samples, 2);
  EXPECT_FALSE(StoredMultisampling(false).automatic);
  SettingsStore::SetCurrent(nullptr);
}

TEST(Multisampling, GivenUpOnlyWhenMostFramesOfAStretchMissThePace) {
  constexpr double kBudget = 1.0 / 60;
  struct Case {
    const char* what;
    std::function<double(int frame)> seconds;
    int missedAtFrame;  // the frame that says so; 0: never
  };
  const Case cases[] = {
      {"on pace", [](int) { return kBudget; }, 0},
      {"vsync's jitter", [](int) { return kBudget * 1.3; }, 0},
      {"a stall now and then", [](int i) { return i % 10 == 0 ? 0.3 : kBudget; }, 0},
      {"late at the start only (a scene loading)", [](int i) { return i <= FrameBudget::kStretch ? 0.05 : kBudget; },
       0},
      // The first stretch is never held against it: said at the end of the second.
      {"every frame takes two refreshes", [](int) { return 2 * kBudget; }, 2 * FrameBudget::kStretch},
      {"two frames in three miss", [](int i) { return i % 3 == 0 ? kBudget : 2 * kBudget; }, 2 * FrameBudget::kStretch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameBudget budget(kBudget);
    int missedAt = 0, said = 0;
    for (int i = 1; i <= 6 * FrameBudget::kStretch; ++i) {
      if (!budget.Missed(c.seconds(i))) continue;
      ++said;
      if (!missedAt) missedAt = i;
    }
    EXPECT_EQ(missedAt, c.missedAtFrame);
    EXPECT_LE(said, 1);  // once
  }
}

}  // namespace
}  // namespace qf
