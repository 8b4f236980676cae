// The signed-rank test and the paired shift estimate against a reference
// that shares no code with them: scipy.stats.wilcoxon of Debian's scipy for
// the p-value, scipy's rankdata for the rank sums, and a sort of every Walsh
// average for the estimate and its interval (wilcoxon_reference.py).
#include "report/stats/wilcoxon.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "report/stats/reference_script.h"

namespace quenda::report {
namespace {

// The differences go to the code and to the reference in the order written here; the name labels a
// failing case through SCOPED_TRACE.
struct Case {
  std::string name;
  std::vector<double> d;
};

// ln(new/old) of `n` pairs whose old side is `base` microseconds, each side
// with `noise` of its own and a shared drift, the new side `factor` slower.
std::vector<double> pairs(std::mt19937& random, size_t n, double base, double noise,
                          double factor) {
  // The noise is relative: 0.05 is a standard deviation of 5% of a side's time. A fresh
  // distribution per call carries no cached draw from one case into the next.
  std::normal_distribution<double> jitter(0, noise);
  std::vector<double> d;
  for (size_t i = 0; i < n; ++i) {
    // The drift stays within 0.9 and 1.1 and multiplies both sides, so it leaves the logarithm
    // except for what rounding to whole microseconds adds.
    double drift = 1 + 0.1 * std::sin(static_cast<double>(i));
    double old = std::round(base * drift * (1 + jitter(random)));
    double now = std::round(base * drift * factor * (1 + jitter(random)));
    d.push_back(std::log(now / old));
  }
  return d;
}

// The same in whole milliseconds of a fast page: many zeros and ties.
std::vector<double> millisecondPairs(std::mt19937& random, size_t n, int64_t base,
                                     int64_t spread, int64_t slower) {
  std::vector<double> d;
  for (size_t i = 0; i < n; ++i) {
    // The remainder runs from 0 to spread - 1, so spread must be at least 1, and base at least 1
    // to keep the logarithm finite. With base 1, spread 2 and slower 0 both sides are 1 or 2, and
    // d can only be -ln 2, 0 or ln 2.
    int64_t old = base + static_cast<int64_t>(random() % static_cast<uint64_t>(spread));
    int64_t now = base + slower + static_cast<int64_t>(random() % static_cast<uint64_t>(spread));
    d.push_back(std::log(static_cast<double>(now) / static_cast<double>(old)));
  }
  return d;
}

// The first value is offset + step, not offset. With offset 0 and a positive step the values are
// positive and rising, so R- is 0.
std::vector<double> ladder(size_t n, double step, double offset) {
  std::vector<double> d;
  for (size_t i = 1; i <= n; ++i) d.push_back(offset + step * static_cast<double>(i));
  return d;
}

// One generator with a fixed seed passes by reference through the random cases, so adding or
// moving one changes the data of those after it.
std::vector<Case> referenceCases() {
  std::mt19937 random(20240624);
  // For "R+ at the centre" the ranks are 1 to 4, so R+ = 2 + 3 = 5 and R- = 1 + 4 = 5. That equals
  // n(n+1)/4, and p is 1.
  std::vector<Case> cases = {
      {"five of one sign: the smallest p of 5", {0.1, 0.2, 0.3, 0.4, 0.5}},
      {"six of one sign", {-0.01, -0.02, -0.03, -0.04, -0.05, -0.06}},
      {"one pair", {0.25}},
      {"two pairs of both signs", {0.25, -0.5}},
      {"R+ at the centre", {-0.1, 0.2, 0.3, -0.4}},
      {"textbook", {0.11, -0.07, 0.29, 0.05, -0.13, 0.31, 0.02, 0.17, -0.01, 0.22}},
      {"with zeros", {0, 0.1, -0.2, 0.3, 0, 0.4, 0.5, -0.05, 0.6, 0.7, 0.8, 0}},
      {"with ties of magnitude", {0.1, -0.1, 0.2, 0.2, -0.3, 0.3, 0.3, 0.4, 0.5, 0.6, -0.7, 0.8}},
      {"every difference zero", {0, 0, 0, 0, 0, 0, 0, 0}},
      {"a lone non-zero among zeros", {0, 0, 0, 0.3}},
      {"50 untied: the largest exact", ladder(50, 0.001, -0.02)},
      {"51 untied: the normal approximation", ladder(51, 0.001, -0.02)},
  };
  for (size_t n : {7, 10, 20, 35, 50})
    cases.push_back({std::to_string(n) + " pairs, no change", pairs(random, n, 8000, 0.05, 1)});
  for (size_t n : {10, 20, 40})
    cases.push_back({std::to_string(n) + " pairs, 5% slower", pairs(random, n, 8000, 0.05, 1.05)});
  cases.push_back({"200 pairs, 2% faster", pairs(random, 200, 250000, 0.05, 0.98)});
  cases.push_back({"1000 pairs, no change", pairs(random, 1000, 1500, 0.1, 1)});
  cases.push_back({"30 pairs of 1 ms pages", millisecondPairs(random, 30, 1, 2, 0)});
  cases.push_back({"40 pairs in ms, 1 ms slower", millisecondPairs(random, 40, 20, 3, 1)});
  cases.push_back({"300 pairs in ms, same", millisecondPairs(random, 300, 250, 5, 0)});
  return cases;
}

// One line of the script's answer. A k of 0 means that no rank reaches 95%, and low and high are
// then not compared.
struct Reference {
  std::string method;
  double rPlus = 0, rMinus = 0, t = 0, p = 0, autoP = 0, shift = 0;
  uint64_t k = 0;
  double low = 0, high = 0;
};

// A case as a line of wilcoxon_reference.py: the differences, each to the
// last bit; its answer as a line of the method, R+, R-, T, p, scipy's auto
// p, the shift, k and the interval.
void writeCase(std::ostream& out, const Case& c) {
  for (double v : c.d) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g ", v);
    out << text;
  }
}

Reference readReference(std::istringstream& fields) {
  Reference r;
  std::string autoP, low, high;
  fields >> r.method >> r.rPlus >> r.rMinus >> r.t >> r.p >> autoP >> r.shift >> r.k >> low >> high;
  r.autoP = std::stod(autoP);
  r.low = std::stod(low);
  r.high = std::stod(high);
  return r;
}

TEST(WilcoxonReferenceTest, MatchesScipyAndBruteForceWalshAverages) {
  QUENDA_NEEDS_SCIPY();
  std::vector<Case> cases = referenceCases();
  std::vector<Reference> references =
      askReference<Reference>(QUENDA_WILCOXON_REFERENCE, cases, writeCase, readReference);
  ASSERT_EQ(references.size(), cases.size());

  double worstExact = 0, worstNormal = 0;
  size_t exactCases = 0, normalCases = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Reference& want = references[i];
    SCOPED_TRACE(c.name);
    SignedRank got = wilcoxonSignedRank(c.d);
    EXPECT_EQ(pValueMethodName(got.method), want.method);
    EXPECT_DOUBLE_EQ(got.rPlus, want.rPlus);
    EXPECT_DOUBLE_EQ(got.rMinus, want.rMinus);
    EXPECT_DOUBLE_EQ(got.statistic, want.t);
    double deviation = std::fabs(got.pValue - want.p);
    if (got.method == PValueMethod::Exact) {
      ++exactCases;
      worstExact = std::max(worstExact, deviation);
      EXPECT_NEAR(got.pValue, want.p, 1e-12);
      EXPECT_NEAR(got.pValue, want.autoP, 1e-12) << "scipy's auto takes the exact method too";
    } else {
      ++normalCases;
      worstNormal = std::max(worstNormal, deviation);
      EXPECT_NEAR(got.pValue, want.p, 1e-9);
    }

    PairedShift shift = hodgesLehmannPaired(c.d, got.method);
    EXPECT_EQ(shift.shift, want.shift);
    EXPECT_EQ(shift.interval.has_value(), want.k != 0);
    if (want.k != 0 && shift.interval) {
      uint64_t total = c.d.size() * (c.d.size() + 1) / 2;
      EXPECT_EQ(shift.interval->lowRank, want.k);
      EXPECT_EQ(shift.interval->highRank, total + 1 - want.k);
      EXPECT_EQ(shift.interval->low, want.low);
      EXPECT_EQ(shift.interval->high, want.high);
      EXPECT_GE(shift.interval->confidence, 0.95);
      EXPECT_LE(shift.interval->low, shift.shift);
      EXPECT_GE(shift.interval->high, shift.shift);
    }
  }
  EXPECT_GE(exactCases, 8u);
  EXPECT_GE(normalCases, 8u);
  std::printf("largest deviation from scipy: %.3g (exact), %.3g (normal approximation)\n",
              worstExact, worstNormal);
}

// The exact null distribution of R+ at points that published tables of the
// signed-rank test give, so that the rank of the interval and the exact
// p-value are held without the reference: the counts are those of the
// subsets of {1..n} by their sum, and the rank k is one above the two-sided
// 5% critical value of T (0 for n = 6, 2 for 7, 8 for 10, 13 for 12, 52 for
// 20, 137 for 30, 434 for 50; none for 5).
TEST(WilcoxonTest, ExactDistributionAtKnownPoints) {
  std::vector<double> counts = signedRankCounts(10);
  ASSERT_EQ(counts.size(), 56u);
  EXPECT_EQ(std::vector<double>(counts.begin(), counts.begin() + 12),
            (std::vector<double>{1, 1, 1, 2, 2, 3, 4, 5, 6, 8, 10, 11}));
  for (size_t k = 0; k < counts.size(); ++k) EXPECT_EQ(counts[k], counts[55 - k]) << k;

  struct Known {
    size_t n;
    uint64_t k;       // the interval's low rank; 0: no 95% interval
    double coverage;  // 1 - 2 P(R+ <= k - 1)
  } known[] = {
      {5, 0, 0},
      {6, 1, 1 - 2.0 / 64},
      {7, 3, 1 - 6.0 / 128},
      {10, 9, 1 - 50.0 / 1024},
      {12, 14, 1 - 174.0 / 4096},
      {20, 53, 1 - 50794.0 / 1048576},
      {30, 138, 1 - 53375836.0 / 1073741824},
      {50, 435, 1 - 55671704810500.0 / 1125899906842624},
  };
  for (const Known& want : known) {
    SCOPED_TRACE(want.n);
    PairedShift shift = hodgesLehmannPaired(ladder(want.n, 0.01, 0), PValueMethod::Exact);
    ASSERT_EQ(shift.interval.has_value(), want.k != 0);
    if (!shift.interval) continue;
    EXPECT_EQ(shift.interval->lowRank, want.k);
    EXPECT_EQ(shift.interval->highRank, want.n * (want.n + 1) / 2 + 1 - want.k);
    EXPECT_DOUBLE_EQ(shift.interval->confidence, want.coverage);
  }

  // Ten pairs whose one positive difference has rank 8: R+ = 8 = T, and
  // p = 2 P(R+ <= 8) = 2 * 25 / 1024.
  std::vector<double> d = ladder(10, -0.01, 0);
  d[7] = -d[7];
  SignedRank test = wilcoxonSignedRank(d);
  EXPECT_EQ(test.method, PValueMethod::Exact);
  EXPECT_EQ(test.rPlus, 8);
  EXPECT_EQ(test.statistic, 8);
  EXPECT_DOUBLE_EQ(test.pValue, 50.0 / 1024);
}

// Where significance becomes reachable at all, the inconclusive limit.
TEST(WilcoxonTest, SmallestPValueOfNPairs) {
  EXPECT_EQ(smallestSignedRankP(0), 1.0);
  EXPECT_EQ(smallestSignedRankP(1), 1.0);
  EXPECT_EQ(smallestSignedRankP(5), 0.0625);
  EXPECT_EQ(smallestSignedRankP(6), 0.03125);
  // With R- = 0 the two-sided p is twice the chance of one sign pattern, 2 / 2^n.
  for (size_t n = 2; n <= 12; ++n)
    EXPECT_DOUBLE_EQ(wilcoxonSignedRank(ladder(n, 0.01, 0)).pValue, smallestSignedRankP(n)) << n;
  std::vector<double> counts = signedRankCounts(10);
  double sum = 0;
  for (double c : counts) sum += c;
  // Ten signs give 2^10 patterns; whole counts this small add up exactly in a double.
  EXPECT_EQ(sum, 1024);
}

}  // namespace
}  // namespace quenda::report
