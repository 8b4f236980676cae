/*
 * Follows a limit from its text to a reported breach: single specs, good and bad, then the text of
 * a file, then the choice between a test's own limit and the one for every test, and last the
 * thresholds whose test is not in the run. The good and bad specs are tables looped through
 * parseThreshold, while the later tests build their vectors with the helper parsed. The order of
 * those vectors is part of what is tested, since a later limit replaces an earlier one.
 */
#include "report/stats/thresholds.h"

#include <gtest/gtest.h>

namespace quenda::report {
namespace {

TEST(ThresholdsTest, ParsesSpecsForEveryTestAndForOne) {
  struct Good {
    const char* given;
    std::optional<std::string> test;
    Stat stat;
    int64_t limit;
  } goods[] = {
      {"median=250", std::nullopt, Stat::Median, 250},
      {"p99 = 1200ms", std::nullopt, Stat::P99, 1200},
      {"min=0", std::nullopt, Stat::Min, 0},
      {"tests.txtlogin:p90=300", "tests.txtlogin", Stat::P90, 300},
      // The key is everything before the last ':', ':' and '=' of its own included.
      {"dir/a:b/tests.txtlogin:max=9", "dir/a:b/tests.txtlogin", Stat::Max, 9},
      {"x=1/tests.txt:p90=5:median=40", "x=1/tests.txt:p90=5", Stat::Median, 40},
      {"C:\\runs\\tests.txtlogin:max= 7 ", "C:\\runs\\tests.txtlogin", Stat::Max, 7},
      {" tests.txt home:min=1", " tests.txt home", Stat::Min, 1},  // the key as written
      {"a::p90=3", "a:", Stat::P90, 3},
  };
  for (const Good& g : goods) {
    Threshold t;
    std::string error;
    // A failed parse ends the test here, because the fields compared below would hold only their
    // defaults.
    ASSERT_TRUE(parseThreshold(g.given, t, error)) << g.given << ": " << error;
    EXPECT_EQ(t.test, g.test) << g.given;
    EXPECT_EQ(t.stat, g.stat) << g.given;
    EXPECT_EQ(t.limit, g.limit) << g.given;
    EXPECT_EQ(t.origin, g.given);
  }
}

TEST(ThresholdsTest, RefusesBadSpecsNamingThemAndTheFault) {
  struct Bad {
    const char* given;
    const char* reason;
  } bads[] = {
      {"", "empty"},
      {"   ", "empty"},
      {"median", "no '='"},
      {"tests.txtlogin:median", "no '='"},
      {"p95=100", "unknown statistic \"p95\""},
      {"MEDIAN=100", "unknown statistic \"MEDIAN\""},
      {"tests.txtlogin:=100", "no statistic"},
      {"median=", "no limit"},
      {"median=-5", "\"-5\" is not a whole number"},
      {"median=1.5", "\"1.5\" is not a whole number"},
      {"median=+5", "\"+5\" is not a whole number"},
      {"median=5s", "\"5s\" is not a whole number"},
      {"median=99999999999999999999", "too large"},
      {":median=5", "no test before ':'"},
      // A key ending in a valid STAT=MS does not make a limit of what follows.
      {"tests.txt:median=5:fast", "no '='"},
  };
  for (const Bad& b : bads) {
    Threshold t;
    std::string error;
    EXPECT_FALSE(parseThreshold(b.given, t, error)) << b.given;
    // rfind with position 0 can match only at the start, so the message must begin with the quoted
    // text, while the reason may stand anywhere in it.
    EXPECT_EQ(error.rfind("bad threshold \"" + std::string(b.given) + "\": ", 0), 0u) << error;
    EXPECT_NE(error.find(b.reason), std::string::npos) << error;
  }
}

TEST(ThresholdsTest, FileSkipsCommentsAndBlankLinesAndNamesBadLines) {
  std::string text =
      "# limits for the nightly run\n"
      "\n"
      "median=250\r\n"
      "   # indented comment\n"
      "tests.txtslow:median=900\n"
      "tests.txtslow:p95=900\n"
      " \t \n"
      "p99=2000";
  std::vector<std::string> problems;
  std::vector<Threshold> thresholds = readThresholds(text, "limits.txt", problems);
  ASSERT_EQ(thresholds.size(), 3u);
  EXPECT_EQ(thresholds[0].limit, 250);
  EXPECT_EQ(thresholds[0].origin, "limits.txt:3");
  EXPECT_EQ(thresholds[1].test, "tests.txtslow");
  EXPECT_EQ(thresholds[2].stat, Stat::P99);
  EXPECT_EQ(thresholds[2].origin, "limits.txt:8");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0],
            "limits.txt:6: bad threshold \"tests.txtslow:p95=900\": unknown statistic \"p95\" "
            "(one of min, median, p90, p99, max)");
}

// Googletest's ASSERT macros need a function returning void, so this uses EXPECT: a bad text fails
// the calling test, but a default threshold is still added.
std::vector<Threshold> parsed(std::initializer_list<const char*> givens) {
  std::vector<Threshold> thresholds;
  for (const char* given : givens) {
    Threshold t;
    std::string error;
    EXPECT_TRUE(parseThreshold(given, t, error)) << error;
    thresholds.push_back(t);
  }
  return thresholds;
}

TEST(ThresholdsTest, ATestsOwnLimitOverridesTheLimitForEveryTest) {
  std::vector<Threshold> thresholds =
      parsed({"median=100", "t.txtslow:median=500", "median=120", "p90=150", "t.txtslow:max=700"});
  // The braces fill min, median, p90, p99 and max in that order. The microsecond figures stay 0,
  // which does no harm as the limits are checked against whole milliseconds.
  const DurationStats slow{300, 400, 450, 800, 900}, fast{90, 110, 160, 170, 180};

  // Here p90 450 breaks the general limit of 150 and max 900 the test's own 700, while p99 800 has
  // no limit at all.
  std::vector<Breach> breaches = checkThresholds(thresholds, "t.txtslow", slow);
  ASSERT_EQ(breaches.size(), 2u);  // median 400 is within its own 500
  EXPECT_EQ(breaches[0].stat, Stat::P90);
  EXPECT_EQ(breaches[0].figure, 450);
  EXPECT_EQ(breaches[0].limit, 150);
  EXPECT_EQ(breaches[1].stat, Stat::Max);
  EXPECT_EQ(describeBreach(breaches[1]),
            "t.txtslow: max 900 ms is over the limit of 700 ms (t.txtslow:max=700)");

  // The later limit for every test replaces the earlier one; equal passes.
  breaches = checkThresholds(thresholds, "t.txtfast", fast);
  ASSERT_EQ(breaches.size(), 1u);
  EXPECT_EQ(describeBreach(breaches[0]),
            "t.txtfast: p90 160 ms is over the limit of 150 ms (p90=150)");
  // Median 120 and p90 150 sit exactly on their limits, and max 999 is free because the limit of
  // 700 names the other test.
  EXPECT_TRUE(checkThresholds(thresholds, "t.txtfast", {90, 120, 150, 150, 999}).empty());

  EXPECT_EQ(limitFor(thresholds, "t.txtslow", Stat::Median), 500);
  EXPECT_EQ(limitFor(thresholds, "t.txtfast", Stat::Median), 120);
  EXPECT_EQ(limitFor(thresholds, "t.txtfast", Stat::Min), std::nullopt);
}

TEST(ThresholdsTest, NamesThresholdsForTestsNotInTheRun) {
  // Only the key with two letters swapped should come back; "median=100" names no test and so is
  // never listed.
  std::vector<Threshold> thresholds =
      parsed({"median=100", "t.txtlogin:p90=5", "t.txtlgoin:p90=5"});
  std::vector<Threshold> other = thresholdsForOtherTests(thresholds, {"t.txtlogin", "t.txthome"});
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].origin, "t.txtlgoin:p90=5");
}

}  // namespace
}  // namespace quenda::report
