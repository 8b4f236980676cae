/*
 * Checks nearestRank on small sorted samples whose answers can be counted by hand, at percentages
 * from 1 to 100.
 */
#include "report/stats/summary.h"

#include <gtest/gtest.h>

namespace quenda::report {
namespace {

TEST(NearestRankTest, TakesTheValueAtTheCeilingRank) {
  // Each value equals its rank, so p91, at rank ceil(9.1) = 10, must give 10 while p90 still gives
  // 9.
  std::vector<int64_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  struct Case {
    std::vector<int64_t> sorted;
    int percent;
    int64_t value;
  } cases[] = {
      {{42}, 50, 42},     {{42}, 99, 42}, {{10, 20}, 50, 10},  // an even count takes the lower
                                                               // middle
      {{10, 20}, 90, 20}, {ten, 50, 5},   {ten, 90, 9},       {ten, 91, 10},
      {ten, 99, 10},      {ten, 100, 10}, {ten, 1, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nearestRank(c.sorted, c.percent), c.value)
        << c.sorted.size() << " values, p" << c.percent;
}

}  // namespace
}  // namespace quenda::report
