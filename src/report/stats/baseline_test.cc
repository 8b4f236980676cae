/*
 * Checks how two runs of replay durations are compared: which slowdowns count as significant,
 * which go over a limit, which stay inconclusive, and how the result is worded. Most tests build
 * TestDurations lists, pass them through compareMs, which scales milliseconds to microseconds, and
 * then read the rows or the text of formatComparison. Tests with random input draw from the
 * fixture's seeded generator, so their exact figures depend on the order of the draws. The last
 * test stands apart and covers the parsing of percentages and alpha.
 */
#include "report/stats/baseline.h"

#include <gtest/gtest.h>

#include <random>

#include "report/stats/summary.h"

namespace quenda::report {
namespace {

// Whole-ms durations from `base` up to `base + spread - 1`.
std::vector<int64_t> durations(std::mt19937& random, size_t count, int64_t base, int64_t spread) {
  // Each value takes one draw, even for a spread of 1, where every value equals `base`. The
  // standard fixes the output of mt19937 but not that of its distributions, so the plain remainder
  // gives the same durations with any standard library. `spread` must not be 0.
  std::vector<int64_t> values;
  for (size_t i = 0; i < count; ++i)
    values.push_back(base + static_cast<int64_t>(random() % static_cast<uint64_t>(spread)));
  return values;
}

// The runs given in whole ms, as the metrics files hold them.
BaselineComparison compareMs(std::vector<TestDurations> current, std::vector<TestDurations> baseline,
                             const CompareOptions& options = {}) {
  // Both lists are taken by value, so the scaling changes only this function's copies and a caller
  // may pass the same vector again.
  for (auto* run : {&current, &baseline})
    for (TestDurations& t : *run)
      for (int64_t& d : t.micros) d *= 1000;
  return compareWithBaseline(current, baseline, options);
}

// The pointer leads into `c.rows`, so it holds only as long as `c` lives unchanged. A key without
// a row gives null, which the callers here dereference unchecked; they ask only for keys they put
// in both runs.
const Comparison* rowOf(const BaselineComparison& c, const std::string& key) {
  for (const Comparison& row : c.rows)
    if (row.key == key) return &row;
  return nullptr;
}

// GoogleTest builds a new fixture for each test, so every test starts from seed 7 whatever ran
// before it. Within a test, one more draw shifts all the later ones.
class BaselineTest : public testing::Test {
 protected:
  std::mt19937 random{7};
};

TEST_F(BaselineTest, FlagsAClearSlowdownAndShowsNoiseAsTilde) {
  // Both noisy samples come from the same range, 80 to 139 ms, so any difference between them is
  // chance.
  std::vector<int64_t> noisy = durations(random, 50, 80, 60);
  std::vector<int64_t> noisyAgain = durations(random, 50, 80, 60);
  // Braced lists are evaluated left to right, so the slow baseline is always drawn after the two
  // noisy samples and before the slow current run. The medians expected below rely on that order.
  std::vector<TestDurations> baseline = {{"t.txtslow", durations(random, 200, 100, 6)},
                                         {"t.txtnoisy", noisy},
                                         {"t.txtsame", {5, 6, 7, 8}}};
  std::vector<TestDurations> current = {{"t.txtslow", durations(random, 200, 130, 6)},
                                        {"t.txtnoisy", noisyAgain},
                                        {"t.txtsame", {8, 7, 6, 5}}};
  CompareOptions options;
  options.maxSlowdownPercent = 10;
  BaselineComparison c = compareMs(current, baseline, options);
  ASSERT_EQ(c.rows.size(), 3u);

  const Comparison& slow = *rowOf(c, "t.txtslow");
  EXPECT_EQ(slow.baselineReplays, 200u);
  // The range 100 to 105 is centred between 102 and 103, so a median of exactly 103 ms belongs to
  // these draws and may move with another seed.
  EXPECT_EQ(slow.baselineMedianUs, 103000);
  EXPECT_EQ(slow.currentMedianUs, 133000);
  EXPECT_NEAR(*slow.changePercent, 100.0 * 30 / 103, 1e-9);
  EXPECT_TRUE(slow.significant);
  // The runs do not overlap, so U is 200 * 200 = 40000 against a mean of 20000. That is about 17
  // standard deviations away, hence the tiny bound.
  EXPECT_LT(slow.test.pValue, 1e-50);
  EXPECT_EQ(slow.test.method, PValueMethod::Normal);
  EXPECT_EQ(slow.shift.shift, 30000);
  ASSERT_TRUE(slow.shift.interval);
  EXPECT_LE(slow.shift.interval->low, 30000);
  EXPECT_GE(slow.shift.interval->high, 30000);
  EXPECT_TRUE(slow.overSlowdown);

  const Comparison& noise = *rowOf(c, "t.txtnoisy");
  // Two samples of one distribution still fall below 0.05 about one time in twenty, so this too
  // depends on the seed.
  EXPECT_GE(noise.test.pValue, 0.05);
  EXPECT_FALSE(noise.significant);
  EXPECT_FALSE(noise.overSlowdown);

  const Comparison& same = *rowOf(c, "t.txtsame");
  // U is 8, exactly half of the 16 pairs. The continuity correction then makes z negative and 2 *
  // (1 - Phi(z)) more than 1, which the clamp brings back to exactly 1.
  EXPECT_EQ(same.test.pValue, 1.0);                   // the same durations in another order
  EXPECT_EQ(same.test.method, PValueMethod::Normal);  // ties between the runs
  EXPECT_EQ(*same.changePercent, 0);

  std::string text = formatComparison(c);
  // The text is searched in two pieces, which leaves the printed p-value between them open.
  EXPECT_NE(text.find("slower than allowed (1):\n  t.txtslow: median 133 ms against 103 ms in "
                      "the baseline, +29.1% (p="),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("), more than the allowed 10% slowdown\n"), std::string::npos) << text;
}

TEST_F(BaselineTest, SlowdownLimitNeedsSignificanceAndMoreThanTheLimit) {
  struct Case {
    const char* name;
    int64_t baseFrom, currentFrom, spread;
    size_t count;
    // The limit itself is allowed: a spread of 1 gives 220 against 200 throughout, clearly
    // significant, yet exactly 10% is not over. With two replays per side the smallest untied p is
    // 2/6, about 0.33, so even full separation cannot count.
    bool over;
  } cases[] = {
      {"5% slower, limit 10%", 200, 210, 3, 100, false},
      {"15% slower, limit 10%", 200, 230, 3, 100, true},
      {"exactly 10% slower", 200, 220, 1, 100, false},
      {"faster", 230, 200, 3, 100, false},
      {"15% slower but two replays", 200, 230, 3, 2, false},  // nothing is significant
  };
  for (const Case& k : cases) {
    // The compiler may evaluate the two run arguments in either order, so which side gets the
    // first draws is not fixed. The ranges of a case never overlap, so the verdict does not depend
    // on it.
    BaselineComparison c = compareMs(
        {{"t", durations(random, k.count, k.currentFrom, k.spread)}},
        {{"t", durations(random, k.count, k.baseFrom, k.spread)}}, {0.05, 10.0});
    ASSERT_EQ(c.rows.size(), 1u);
    EXPECT_EQ(c.rows[0].overSlowdown, k.over) << k.name << ": p=" << c.rows[0].test.pValue;
  }
  // From a baseline median of 0 ms no percentage exists; a significant growth fails.
  BaselineComparison zero = compareMs({{"t", std::vector<int64_t>(30, 4)}},
                                                {{"t", std::vector<int64_t>(30, 0)}}, {0.05, 10.0});
  EXPECT_FALSE(zero.rows[0].changePercent);
  EXPECT_TRUE(zero.rows[0].overSlowdown);
  EXPECT_NE(formatComparison(zero).find(" n/a "), std::string::npos);
}

TEST_F(BaselineTest, AlphaDecidesWhatIsSignificant) {
  // 10 against 10 with a modest shift: p = 0.017 (scipy).
  std::vector<TestDurations> before = {{"t", {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}}};
  // U is 82 against a mean of 50, and six tied pairs bring the variance to about 174.2, so z =
  // 31.5 / 13.2 = 2.39 and p = 0.017. With a single test Holm multiplies by 1 and leaves p as it
  // is.
  std::vector<TestDurations> after = {{"t", {14, 15, 16, 17, 18, 19, 20, 21, 22, 23}}};
  BaselineComparison loose = compareMs(after, before, {0.05, std::nullopt});
  BaselineComparison strict = compareMs(after, before, {0.01, std::nullopt});
  // The p-value has to lie between the two alphas, or the opposite verdicts below could not both
  // hold.
  ASSERT_GT(loose.rows[0].test.pValue, 0.01);
  ASSERT_LT(loose.rows[0].test.pValue, 0.05);
  EXPECT_TRUE(loose.rows[0].significant);
  EXPECT_FALSE(strict.rows[0].significant);
  EXPECT_NE(formatComparison(strict).find("~: Holm p >= 0.01"), std::string::npos);
}

TEST_F(BaselineTest, ListsTestsFoundInOnlyOneRun) {
  std::vector<TestDurations> baseline = {
      {"t.txtgone", {5}}, {"t.txtboth", {5, 6}}, {"t.txtnoreplay", {5}}, {"t.txtold", {1}}};
  std::vector<TestDurations> current = {{"t.txtnew", {5}},
                                        {"t.txtboth", {7}},
                                        {"t.txtnoreplay", {}},  // in the run, but never replayed
                                        {"t.txtboth", {8}},     // given twice: taken together
                                        {"t.txtnewer", {3}}};
  BaselineComparison c = compareMs(current, baseline);
  // A row needs replays on both sides, so a test with an empty list in the current run counts as
  // found only in the baseline.
  ASSERT_EQ(c.rows.size(), 1u);
  EXPECT_EQ(c.rows[0].key, "t.txtboth");
  EXPECT_EQ(c.rows[0].currentReplays, 2u);
  EXPECT_EQ(c.onlyInBaseline, (std::vector<std::string>{"t.txtgone", "t.txtnoreplay", "t.txtold"}));
  EXPECT_EQ(c.onlyInCurrent, (std::vector<std::string>{"t.txtnew", "t.txtnewer"}));
}

// The figures are scipy's and numpy's for these samples (see
// mann_whitney_reference.py); the key is shown escaped.
TEST_F(BaselineTest, FormatsTheSection) {
  std::vector<TestDurations> baseline = {
      {"tests.txthome", {20, 21, 22, 23, 24, 25, 26, 27}},
      {"tests.txt\r\xff", {10, 10, 11, 11, 12, 12, 13, 13, 14, 14}},
      {"tests.txtold", {1}}};
  // For the first test all 64 pairs go one way, so the exact p is 2 / C(16, 8) = 2 / 12870 =
  // 0.000155, and Holm doubles it as the smaller of two. An even count takes the lower middle
  // value as its median, 4 and 23 here, which gives the change of -19 / 23 = -82.6%.
  std::vector<TestDurations> current = {
      {"tests.txthome", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"tests.txt\r\xff", {10, 11, 11, 12, 12, 13, 13, 14, 14, 15}},
      {"tests.txtnew", {1}}};
  EXPECT_EQ(formatComparison(compareMs(current, baseline)),
            "Against the baseline (Mann-Whitney U, two-sided; Holm p: adjusted over 2 tests; ~: "
            "Holm p >= 0.05; shift: Hodges-Lehmann estimate, current - baseline; detectable: the "
            "smallest slowdown these replays find with 80% power)\n"
            "test             baseline ms  median ms  change  shift ms  95% interval         p  "
            "  Holm p  method  detectable ms  replays\n"
            "tests.txthome             23          4  -82.6%       -19  [-22, -16]    0.000155  "
            "0.000311  exact     +6 (+26.1%)      8/8\n"
            "tests.txt\\r\\xFF           12         12       ~      +0.5  [-1, +2]         0.513  "
            "   0.513  normal    +3 (+25.0%)    10/10\n"
            "only in the baseline (1):\n"
            "  tests.txtold\n"
            "only in this run (1):\n"
            "  tests.txtnew\n");
}

// Microsecond spans of a fast page: 12% slower but by 0.05 ms, under the
// practical minimum, so an unchanged fast site passes; with a smaller
// minimum it fails.
TEST_F(BaselineTest, MinShiftKeepsSubMillisecondMovesFromFailing) {
  // These spans are already in microseconds, so they go straight to compareWithBaseline; compareMs
  // would multiply them by 1000.
  auto spans = [&](int64_t base) {
    TestDurations t{"t.txtfast", {}, true};
    for (int i = 0; i < 40; ++i) t.micros.push_back(base + static_cast<int64_t>(random() % 20));
    return std::vector<TestDurations>{t};
  };
  std::vector<TestDurations> before = spans(400), after = spans(450);
  CompareOptions options;
  options.maxSlowdownPercent = 10;
  BaselineComparison c = compareWithBaseline(after, before, options);
  ASSERT_EQ(c.rows.size(), 1u);
  EXPECT_TRUE(c.rows[0].significant);
  EXPECT_FALSE(c.rows[0].overSlowdown);
  EXPECT_FALSE(c.rows[0].inconclusive);  // a change under the minimum is never inconclusive
  ComparisonCells cells = comparisonCells(c.rows[0]);
  EXPECT_EQ(cells.baselineMedian, "0.4");
  EXPECT_EQ(cells.median, "0.5");
  EXPECT_EQ(cells.shift, "+0.1");
  // 0.02 ms is 20 microseconds, below the shift of about 50, so the same data now fails.
  options.minShiftMs = 0.02;
  EXPECT_TRUE(compareWithBaseline(after, before, options).rows[0].overSlowdown);
  // Whole ms alone: the page that moved from 0 to 1 ms of the CI
  // (significant, "n/a" change) shifts by 1, which the truncation of each
  // whole ms accounts for; a shift of 2 ms passes the minimum.
  std::vector<int64_t> zeros(20, 0), ones(20, 1), twos(20, 2);
  // Each run gets four values of the other, so the samples overlap. Of the 400 differences 256 are
  // +1, 128 are 0 and 16 are -1, so the median difference is still 1 ms.
  for (int i = 0; i < 4; ++i) zeros[static_cast<size_t>(i)] = 1, ones[static_cast<size_t>(i)] = 0;
  CompareOptions whole;
  whole.maxSlowdownPercent = 20;
  BaselineComparison flip = compareMs({{"t", ones}}, {{"t", zeros}}, whole);
  EXPECT_TRUE(flip.rows[0].significant);
  EXPECT_EQ(flip.rows[0].shift.shift, 1000);
  EXPECT_FALSE(flip.rows[0].overSlowdown);
  EXPECT_FALSE(flip.rows[0].inconclusive);
  EXPECT_TRUE(compareMs({{"t", twos}}, {{"t", zeros}}, whole).rows[0].overSlowdown);
  EXPECT_EQ(msText(12345, true), "12");
  // -40 microseconds is -0.04 ms, which is zero at one decimal and has to appear without a minus
  // sign.
  ShiftEstimate tiny{-40, ShiftInterval{-40, 700, 1, 2, 0.95}};
  Comparison shifted;
  shifted.precise = true;
  shifted.shift = tiny;
  EXPECT_EQ(comparisonCells(shifted).shift, "0");
  EXPECT_EQ(comparisonCells(shifted).interval, "[0, +0.7]");
  EXPECT_EQ(msText(9949, true), "9.9");
  EXPECT_EQ(msText(3000, false), "3");
}

TEST_F(BaselineTest, InconclusiveWhenTheReplaysCannotTell) {
  CompareOptions options;
  options.maxSlowdownPercent = 10;
  // Doubled, but 3 against 3 can never be significant at 0.05.
  BaselineComparison few =
      compareMs({{"t.txtpage", {200, 201, 203}}}, {{"t.txtpage", {100, 102, 101}}}, options);
  const Comparison& page = few.rows[0];
  EXPECT_FALSE(page.overSlowdown);
  EXPECT_TRUE(page.inconclusive);
  // Three against three can be arranged in C(6, 3) = 20 ways, so the smallest two-sided p is 2/20
  // = 0.1.
  EXPECT_TRUE(page.tooFewReplays);
  EXPECT_FALSE(page.detectableUs);
  ASSERT_TRUE(page.replaysNeeded);
  // Four per side is the first equal size that can pass 0.05: 2 / C(8, 4) = 2/70, about 0.029.
  EXPECT_GE(*page.replaysNeeded, 4u);
  EXPECT_EQ(describeInconclusive(page, few),
            "t.txtpage: 3 replays against 3 cannot be significant at alpha 0.05 whatever they "
            "hold; yet every replay is beyond the allowed 10% slowdown (the fastest 200 ms "
            "against the baseline's slowest 102 ms); " +
                std::to_string(*page.replaysNeeded) + " replays per side would find a 10% slowdown");
  // Said only where no replay overlaps the baseline's by the limits.
  struct Beyond {
    std::vector<int64_t> current;
    // The slowest baseline replay is 102 ms, so with 10% added the bound is 112.2 ms; a fastest
    // replay of 112 just misses it.
    bool every;
  } beyond[] = {
      {{200, 201, 203}, true},
      {{112, 140, 150}, false},  // the fastest within 10% of the slowest baseline replay
      {{104, 104, 104}, false},  // 2 ms past the slowest: within 10% of it
      {{2800, 2900, 3000}, true},
  };
  for (const Beyond& b : beyond) {
    BaselineComparison c = compareMs({{"t", b.current}}, {{"t", {100, 102, 101}}}, options);
    EXPECT_EQ(c.rows[0].everyReplayBeyond, b.every) << b.current.front();
    EXPECT_EQ(describeInconclusive(c.rows[0], c).find("every replay is beyond") != std::string::npos,
              b.every)
        << b.current.front();
  }
  EXPECT_NE(formatComparison(few).find("inconclusive (1):\n  t.txtpage: 3 replays against 3"),
            std::string::npos);

  // Beyond the limit and the minimum shift but within the noise: inconclusive;
  // unchanged, or changed by less than the limit: passes.
  std::vector<int64_t> noisy = {80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180, 190};
  std::vector<int64_t> noisySlower;  // median 145 against 130: +11.5%
  // Adding 15 to multiples of 10 creates no ties. U becomes 89 against a mean of 72, so p is about
  // 0.34 although the median moved past the limit.
  for (int64_t d : noisy) noisySlower.push_back(d + 15);
  struct Case {
    const char* name;
    std::vector<int64_t> current;
    bool inconclusive;
  } cases[] = {
      {"noise, 11.5% slower", noisySlower, true},
      {"the same", noisy, false},
  };
  for (const Case& k : cases) {
    BaselineComparison c = compareMs({{"t", k.current}}, {{"t", noisy}}, options);
    const Comparison& row = c.rows[0];
    EXPECT_FALSE(row.tooFewReplays) << k.name;
    EXPECT_EQ(row.inconclusive, k.inconclusive) << k.name << ": p=" << row.test.pValue;
    if (k.inconclusive) {
      EXPECT_NE(describeInconclusive(row, c).find("but not significant (p="), std::string::npos);
      // Twelve replays per side did not settle it, so the advice must ask for more than that.
      EXPECT_GT(*row.replaysNeeded, 12u);
    }
  }
  // Without --max-slowdown nothing is judged, so nothing is inconclusive.
  EXPECT_FALSE(compareMs({{"t", {200, 201, 203}}}, {{"t", {100, 102, 101}}}).rows[0].inconclusive);
}

// 200 unchanged tests: separately at 0.05 about ten of them would look
// slower; adjusted by Holm, a run shows one at most 5% of the time.
TEST_F(BaselineTest, ManyUnchangedTestsGiveNoFalseAlarm) {
  size_t raw = 0, adjusted = 0;
  std::vector<TestDurations> before, after;
  for (int t = 0; t < 200; ++t) {
    std::string key = "t.txt" + std::to_string(t);
    before.push_back({key, durations(random, 20, 100, 30)});
    after.push_back({key, durations(random, 20, 100, 30)});
  }
  for (const Comparison& row : compareMs(after, before).rows) {
    // For any row to be significant, the smallest of the 200 p-values must be below 0.05 / 200 =
    // 0.00025.
    raw += row.test.pValue < 0.05;
    adjusted += row.significant;
  }
  // Some raw p-values must fall under 0.05, or the zero below would show nothing about the
  // adjustment.
  EXPECT_GE(raw, 3u);
  EXPECT_EQ(adjusted, 0u);
}

TEST(BaselineParseTest, PercentAndAlpha) {
  struct Case {
    const char* text;
    bool percentOk;
    double percent;
    // Alpha must lie strictly between 0 and 1 and takes no percent sign, so "0.5%" is refused
    // although 0.5 would be in range. Exponents, "inf" and "nan" are refused for both, though
    // strtod would read them.
    bool alphaOk;
  } cases[] = {
      {"10", true, 10, false},    {"2.5%", true, 2.5, false}, {"0", true, 0, false},
      {"0.05", true, 0.05, true}, {"0.5%", true, 0.5, false}, {"-1", false, 0, false},
      {"", false, 0, false},      {"%", false, 0, false},     {"ten", false, 0, false},
      {"inf", false, 0, false},   {"nan", false, 0, false},   {"1e3", false, 0, false},
      {"1", true, 1, false},      {".01", true, 0.01, true},
  };
  for (const Case& c : cases) {
    double value = -1;
    std::string error;
    EXPECT_EQ(parsePercent(c.text, value, error), c.percentOk) << c.text;
    // A refused text must be quoted in the error, even when it is empty.
    if (c.percentOk)
      EXPECT_EQ(value, c.percent) << c.text;
    else
      EXPECT_NE(error.find(std::string("\"") + c.text + "\""), std::string::npos) << error;
    EXPECT_EQ(parseAlpha(c.text, value, error), c.alphaOk) << c.text;
  }
}

}  // namespace
}  // namespace quenda::report
