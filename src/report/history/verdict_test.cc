/*
 * Checks judge and studentQuantile on synthetic histories joined from stretches of a fixed sine
 * wobble, so the expected states and run indices are repeatable. Every history puts the current
 * run last, and a parallel vector of segment numbers tells which runs share settings. The default
 * Rule applies throughout, so the run counts lean on its five-run minimum and two-run
 * confirmation.
 */
#include "report/history/verdict.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quenda::report::history {
namespace {

// A stable page: 100 ms with a deterministic +-2% wobble.
std::vector<double> stable(size_t runs, double level = 100000) {
  // Each call restarts the sine at i = 0, so a stretch's first run is exactly at `level` and the
  // others lie within 2% of it: 98000 to 102000 for the default.
  std::vector<double> v;
  for (size_t i = 0; i < runs; ++i) v.push_back(level * (1 + 0.02 * std::sin(1.7 * double(i))));
  return v;
}

std::vector<double> operator+(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(HistoryVerdictTest, JudgesTheLastRunAgainstItsStretch) {
  struct Case {
    const char* name;
    std::vector<double> medians;
    State state;
    bool changed;
    size_t since;
  } cases[] = {
      {"too few runs learn", stable(4) + std::vector<double>{200000}, State::kLearning, false, 0},
      {"inside passes", stable(20), State::kPassed, false, 0},
      {"one run outside warns", stable(20) + std::vector<double>{130000}, State::kExcursion,
       false, 0},
      {"two slower in a row fail", stable(20) + std::vector<double>{125000, 126000},
       State::kSlower, true, 20},
      {"two faster in a row are a change", stable(20) + std::vector<double>{70000, 71000},
       State::kFaster, true, 20},
      {"one up, one down: two excursions", stable(20) + std::vector<double>{130000, 70000},
       State::kExcursion, false, 0},
      {"one up, then back: passes", stable(20) + std::vector<double>{130000, 100500},
       State::kPassed, false, 0},
      {"after the change, the new stretch learns",
       stable(20) + std::vector<double>{125000, 126000, 125500}, State::kLearning, true, 20},
      {"an old step is a stretch of its own", stable(20) + stable(15, 125000), State::kPassed,
       false, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> segments(c.medians.size(), 0);
    Verdict v = judge(c.medians, segments);
    EXPECT_EQ(v.state, c.state) << c.name;
    EXPECT_EQ(v.changed, c.changed) << c.name;
    if (c.changed) {
      EXPECT_EQ(v.since, c.since) << c.name;
    }
  }
}

TEST(HistoryVerdictTest, NamesTheShiftOfAConfirmedChange) {
  // The 22 zeros are one segment number per run, 20 stable and 2 slow; judge needs both vectors
  // the same size.
  Verdict v = judge(stable(20) + std::vector<double>{112000, 112000}, std::vector<uint32_t>(22));
  ASSERT_EQ(v.state, State::kSlower);
  EXPECT_NEAR(v.percent, 12, 0.5);
  EXPECT_LT(v.lowPercent, v.percent);
  EXPECT_GT(v.lowPercent, 5);
  EXPECT_GT(v.highPercent, v.percent);
  EXPECT_EQ(v.interval.begin, 0u);
  // The end is exclusive and stops before both slow runs, 20 and 21, so the run that first left
  // the interval does not widen it.
  EXPECT_EQ(v.interval.end, 20u);
  EXPECT_NEAR(v.interval.centerUs, 100000, 2000);
}

TEST(HistoryVerdictTest, StretchesBeginAtChangePointsAndNewSettings) {
  // A step of +25% at run 20, and new settings at run 35.
  std::vector<double> medians = stable(20) + stable(15, 125000) + stable(6, 125000);
  std::vector<uint32_t> segments(medians.size(), 0);
  // Runs 35 to 40 form the last stretch: five runs before the current one, just enough for it to
  // be judged rather than learning.
  for (size_t i = 35; i < segments.size(); ++i) segments[i] = 1;
  Verdict v = judge(medians, segments);
  ASSERT_EQ(v.changePoints.size(), 2u);
  EXPECT_EQ(v.changePoints[0].at, 20u);
  EXPECT_FALSE(v.changePoints[0].settings);
  EXPECT_NEAR(v.changePoints[0].percent, 25, 2);
  EXPECT_EQ(v.changePoints[1].at, 35u);
  EXPECT_TRUE(v.changePoints[1].settings);
  EXPECT_EQ(v.stretchBegin, 35u);
  EXPECT_EQ(v.state, State::kPassed);

  // The run with new settings learns, whatever its figure.
  std::vector<double> fresh = stable(20) + std::vector<double>{300000};
  std::vector<uint32_t> newSettings(21, 0);
  // Alone in its segment, run 20 has no earlier run to be judged against, so even three times the
  // level is no excursion.
  newSettings[20] = 1;
  EXPECT_EQ(judge(fresh, newSettings).state, State::kLearning);
}

// A run far off alone, now and then, moves no stretch: the change points
// are rank-based.
TEST(HistoryVerdictTest, LoneSlowRunsMakeNoChangePoint) {
  std::vector<double> medians = stable(60);
  // Raises runs 3, 14, 25, 36, 47 and 58 by 30%: six of 60, no two of them adjacent.
  for (size_t i = 3; i < medians.size(); i += 11) medians[i] *= 1.3;
  EXPECT_TRUE(judge(medians, std::vector<uint32_t>(medians.size())).changePoints.empty());
}

TEST(HistoryVerdictTest, StudentQuantileMatchesTheTables) {
  struct Case {
    double p, df, t;
  } cases[] = {{0.995, 4, 4.604}, {0.995, 10, 3.169}, {0.975, 29, 2.045}, {0.995, 1000, 2.581}};
  // The tolerance is relative, 1% of the table value: 0.046 for 4.604.
  for (const Case& c : cases) EXPECT_NEAR(studentQuantile(c.p, c.df), c.t, 0.01 * c.t);
}

}  // namespace
}  // namespace quenda::report::history
