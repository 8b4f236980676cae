#include "report/stats/power.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "report/stats/holm.h"
#include "report/stats/mann_whitney.h"

namespace quenda::report {
namespace {

// The smallest p-value is that of two samples that do not overlap, as the
// rank test (checked against scipy in mann_whitney_test.cc) gives it.
TEST(PowerTest, SmallestPValueIsThatOfSeparatedSamples) {
  for (uint64_t m : {1, 2, 3, 5, 8, 9, 20})
    for (uint64_t n : {1, 3, 4, 8, 12, 30}) {
      std::vector<int64_t> low, high;
      for (uint64_t i = 0; i < m; ++i) high.push_back(1000 + static_cast<int64_t>(i));
      for (uint64_t i = 0; i < n; ++i) low.push_back(static_cast<int64_t>(i));
      EXPECT_NEAR(smallestPValue(m, n), mannWhitneyU(high, low).pValue,
                  1e-12 + 1e-9 * smallestPValue(m, n))
          << m << " against " << n;
    }
  EXPECT_DOUBLE_EQ(smallestPValue(3, 3), 0.1);  // 2 of 20 arrangements: never below 0.05
  EXPECT_EQ(replaysToReach(0.05), 4u);          // 2/70 = 0.029
  EXPECT_EQ(replaysToReach(0.05 / 55), 7u);     // 2/3432 = 0.00058 < 0.00091
}

TEST(PowerTest, NormalQuantile) {
  EXPECT_NEAR(normalUpperQuantile(0.025), 1.959963984540054, 1e-9);
  EXPECT_NEAR(normalUpperQuantile(0.2), 0.8416212335729143, 1e-9);
}

// For normal durations the rank test needs about 1/0.955 of the replays of
// a t-test; Noether's figures come within a few replays of that.
TEST(PowerTest, DetectableShiftAndReplaysNeededFollowTheSpread) {
  std::mt19937 random(3);
  std::normal_distribution<double> normal(100000, 5000);  // 100 ms, sd 5 ms, in us
  std::vector<int64_t> x, y;
  for (int i = 0; i < 400; ++i) {
    x.push_back(std::llround(normal(random)));
    y.push_back(std::llround(normal(random)));
  }
  std::vector<int64_t> residuals = pooledResiduals(x, y);
  for (uint64_t n : {10, 20, 50}) {
    // t-test: d = (1.96 + 0.84) sigma sqrt(2 / n), rank test slightly more.
    double ideal = 2.8016 * 5000 * std::sqrt(2.0 / static_cast<double>(n)) / std::sqrt(3 / M_PI);
    std::optional<int64_t> shift = detectableShift(residuals, n, n, 0.05);
    ASSERT_TRUE(shift);
    // Noether errs to the safe side where the shift is large against the
    // spread: a fifth more at 10 replays, a few percent at 50.
    EXPECT_GE(static_cast<double>(*shift), 0.97 * ideal) << n;
    EXPECT_LE(static_cast<double>(*shift), (n == 10 ? 1.25 : 1.12) * ideal) << n;
    // And the replays that shift needs are about n again.
    uint64_t needed = replaysNeeded(residuals, *shift, 0.05);
    EXPECT_NEAR(static_cast<double>(needed), static_cast<double>(n), 1 + 0.1 * static_cast<double>(n)) << n;
  }
  // A wider spread needs more replays for the same slowdown.
  std::vector<int64_t> wide;
  for (int64_t r : residuals) wide.push_back(3 * r);
  EXPECT_GT(replaysNeeded(wide, 5000, 0.05), 4 * replaysNeeded(residuals, 5000, 0.05));
  // Sizes that cannot reach the level detect nothing.
  EXPECT_FALSE(detectableShift(residuals, 3, 3, 0.05));
  EXPECT_GE(replaysNeeded(residuals, 1000000, 0.05 / 200), replaysToReach(0.05 / 200));
}

// Holm's adjusted p-values against the procedure itself, step by step: at
// any alpha, the tests it rejects are those whose adjusted p is below alpha.
TEST(HolmTest, MatchesTheStepDownProcedure) {
  EXPECT_EQ(holmAdjusted({0.01, 0.04, 0.03, 0.005}),
            (std::vector<double>{0.03, 0.06, 0.06, 0.02}));
  std::mt19937 random(5);
  std::uniform_real_distribution<double> uniform(0, 1);
  for (int round = 0; round < 200; ++round) {
    size_t m = 1 + random() % 30;
    std::vector<double> p(m);
    for (double& v : p) v = std::pow(uniform(random), 1 + round % 5);  // many small ones too
    std::vector<double> adjusted = holmAdjusted(p);
    for (double alpha : {0.001, 0.01, 0.05, 0.1, 0.3}) {
      std::vector<double> sorted = p;
      std::sort(sorted.begin(), sorted.end());
      size_t rejected = 0;  // Holm: reject p(k) while p(k) < alpha / (m - k + 1)
      while (rejected < m && sorted[rejected] < alpha / static_cast<double>(m - rejected))
        ++rejected;
      for (size_t i = 0; i < m; ++i) {
        bool byProcedure = rejected > 0 && p[i] <= sorted[rejected - 1];
        EXPECT_EQ(adjusted[i] < alpha, byProcedure) << "m=" << m << " alpha=" << alpha;
      }
    }
  }
}

}  // namespace
}  // namespace quenda::report
