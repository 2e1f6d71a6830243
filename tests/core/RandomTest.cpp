/*
 * Checks that seeded integer draws stay in a half-open range, spread evenly and repeat, and that
 * float draws stay in [0, 1).
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/core/Random.h"

namespace qf {
namespace {

TEST(Random, RangeExcludesTheUpperBoundAndRepeatsForASeed) {
  Random::Seed(42);
  std::vector<int> first;
  int counts[4] = {};
  for (int i = 0; i < 4000; ++i) {
    int v = Random::Range(0, 4);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 4);
    ++counts[v];
    if (i < 20) first.push_back(v);
  }
  for (int c : counts) EXPECT_GT(c, 850);  // roughly uniform (1000 expected each)
  // Reseeding must come right before the replay, since any draw between would shift the sequence.
  Random::Seed(42);
  for (int v : first) EXPECT_EQ(Random::Range(0, 4), v);

  // An empty or reversed range gives its first argument.
  EXPECT_EQ(Random::Range(3, 3), 3);
  EXPECT_EQ(Random::Range(5, 2), 5);
  EXPECT_EQ(Random::Range(-2, -1), -2);
  for (int i = 0; i < 100; ++i) {
    float f = Random::Value();
    EXPECT_GE(f, 0.0f);
    EXPECT_LT(f, 1.0f);
  }
}

}  // namespace
}  // namespace qf
