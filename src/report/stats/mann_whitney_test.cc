// The rank test and the shift estimate against a reference that shares no
// code with them: scipy.stats.mannwhitneyu of Debian's scipy for U, the
// p-value and the method, and numpy's sort of every pairwise difference for
// the Hodges-Lehmann shift and its interval (mann_whitney_reference.py).
#include "report/stats/mann_whitney.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "report/stats/hodges_lehmann.h"
#include "report/stats/reference_script.h"

namespace quenda::report {
namespace {

// Input of one comparison. `current` is passed as x and `baseline` as y, so U counts the pairs
// where current is larger and a positive shift means current is slower.
struct Case {
  std::string name;
  std::vector<int64_t> current, baseline;
};

// Whole-ms durations: `base` plus a uniform part below `spread`, so a small
// spread gives many ties, as real runs do.
std::vector<int64_t> durations(std::mt19937& random, size_t count, int64_t base, int64_t spread) {
  std::vector<int64_t> values;
  // The remainder gives values from base to base + spread - 1, so base 100 with spread 6 gives 100
  // to 105. `spread` must be above 0, since it is the divisor.
  for (size_t i = 0; i < count; ++i)
    values.push_back(base + static_cast<int64_t>(random() % static_cast<uint64_t>(spread)));
  return values;
}

// `count` distinct durations in shuffled order from `base` on, every `step` ms.
std::vector<int64_t> distinct(std::mt19937& random, size_t count, int64_t base, int64_t step) {
  std::vector<int64_t> values;
  for (size_t i = 0; i < count; ++i) values.push_back(base + step * static_cast<int64_t>(i));
  // Without the shuffle, a caller that cuts the list in two would get one sample entirely below
  // the other.
  std::shuffle(values.begin(), values.end(), random);
  return values;
}

// A run without any spread. Two such runs of the same value bring the variance of the normal
// approximation to 0, the branch that sets p to 1.
std::vector<int64_t> repeated(size_t count, int64_t value) {
  return std::vector<int64_t>(count, value);
}

// Odd and even interleavings keep two samples tie-free between each other.
std::vector<int64_t> scaled(std::vector<int64_t> values, int64_t factor, int64_t offset) {
  // With factor 2 the parity of `offset` decides that of every value: an odd offset for one sample
  // and an even one for the other rule out a shared value.
  for (int64_t& v : values) v = v * factor + offset;
  return values;
}

std::vector<Case> referenceCases() {
  // The fixed seed repeats the same draws from run to run. Cases share this one generator, so
  // inserting a case that draws from it changes the data of the cases after it. No expected
  // figures are stored here, so such a change needs no other edit.
  std::mt19937 random(20240611);
  // In the case with U at its mean, {1, 4} against {2, 3} gives U = 2 of 4 pairs; 4 of the 6
  // arrangements have U >= 2, so twice that probability is 1.33 before the cap.
  std::vector<Case> cases = {
      {"textbook example", {19, 22, 16, 29, 24}, {20, 11, 17, 12}},
      {"one against one, different", {7}, {5}},
      {"one against one, tied", {5}, {5}},
      {"U at its mean, exact p capped at 1", {1, 4}, {2, 3}},
      {"all tied, 10 against 10", repeated(10, 5), repeated(10, 5)},
      {"all tied, 3 against 3", repeated(3, 250), repeated(3, 250)},
      {"all tied, 2000 against 2000", repeated(2000, 42), repeated(2000, 42)},
      {"each run constant, 20 against 20", repeated(20, 6), repeated(20, 5)},
      {"each run constant, 1 against 200", {6}, repeated(200, 5)},
      {"8 against 8, fully apart", {20, 21, 22, 23, 24, 25, 26, 27}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"negative durations, tied", {-3, -1, 0, 0, 2, 5, 5, 9, 9, 9}, {-2, -2, 0, 1, 1, 3, 4, 8, 9}},
  };
  // Tie-free samples with one side of at most 8: the exact method.
  for (auto [m, n] : std::vector<std::pair<size_t, size_t>>{{1, 5},
                                                            {2, 3},
                                                            {3, 3},
                                                            {4, 7},
                                                            {5, 5},
                                                            {6, 20},
                                                            {8, 8},
                                                            {8, 9},
                                                            {7, 40},
                                                            {1, 39},
                                                            {1, 40},
                                                            {3, 60},
                                                            {8, 120},
                                                            {1, 300},
                                                            {40, 2}}) {
    // Both samples are cut from one list of distinct values, so there is no tie within or between
    // them. For 2 against 3 the values 100, 103, 106, 109 and 112 are shuffled and the first two
    // become current.
    std::vector<int64_t> all = distinct(random, m + n, 100, 3);
    cases.push_back({"exact " + std::to_string(m) + " against " + std::to_string(n),
                     {all.begin(), all.begin() + static_cast<ptrdiff_t>(m)},
                     {all.begin() + static_cast<ptrdiff_t>(m), all.end()}});
  }
  // Odd values 31 to 39 against even values 20 to 28: the samples do not overlap, so U is 25 of 25
  // and the exact p is 2/252.
  cases.push_back({"exact 5 against 5, shifted", scaled(distinct(random, 5, 0, 1), 2, 31),
                   scaled(distinct(random, 5, 0, 1), 2, 20)});
  // The same sizes with one tie: the normal approximation.
  cases.push_back(
      {"4 against 7 with one tie", {100, 103, 106, 109}, {109, 112, 90, 95, 97, 130, 131}});
  // Odd values 1 to 17 against even values 0 to 16. Nothing is tied, but both sizes are one past
  // the limit of 8, so size alone selects the normal approximation.
  cases.push_back({"9 against 9 untied", scaled(distinct(random, 9, 0, 1), 2, 1),
                   scaled(distinct(random, 9, 0, 1), 2, 0)});
  // One replay against many, with and without the replay's value among them.
  cases.push_back({"one replay against 200 tied", {250}, durations(random, 200, 240, 15)});
  // 400 lies above the whole range 240 to 254, so U takes its maximum of 200. The 200 draws from
  // 15 values must repeat, which rules out the exact method.
  cases.push_back({"one slow replay against 200 tied", {400}, durations(random, 200, 240, 15)});
  // The single replay is now the baseline, so the small sample is tested on the y side as well.
  cases.push_back({"200 tied against one replay", durations(random, 200, 240, 15), {245}});
  // Typical runs: a few ms of spread over whole milliseconds.
  cases.push_back(
      {"30 against 30, same", durations(random, 30, 100, 6), durations(random, 30, 100, 6)});
  cases.push_back(
      {"30 against 30, 2 ms slower", durations(random, 30, 102, 6), durations(random, 30, 100, 6)});
  cases.push_back(
      {"200 against 200, same", durations(random, 200, 50, 4), durations(random, 200, 50, 4)});
  cases.push_back({"200 against 200, 1 ms slower", durations(random, 200, 51, 4),
                   durations(random, 200, 50, 4)});
  // The ranges 300 to 309 and 100 to 109 are disjoint: U is all 40000 pairs and p comes from the
  // far tail.
  cases.push_back(
      {"200 against 200, apart", durations(random, 200, 300, 10), durations(random, 200, 100, 10)});
  cases.push_back({"2000 against 2000, same", durations(random, 2000, 100, 20),
                   durations(random, 2000, 100, 20)});
  // Current is drawn from 99 to 118 and baseline from 100 to 119, to cover a shift towards faster.
  cases.push_back({"2000 against 2000, 1 ms faster", durations(random, 2000, 99, 20),
                   durations(random, 2000, 100, 20)});
  cases.push_back(
      {"2000 against 50", durations(random, 2000, 10, 3), durations(random, 50, 10, 4)});
  cases.push_back({"1 against 2000", {12}, durations(random, 2000, 10, 5)});
  // Spans in microseconds from the replay records: wide ranges, few ties.
  cases.push_back({"us spans, 20 against 20, 0.05 ms slower", durations(random, 20, 450, 200),
                   durations(random, 20, 400, 200)});
  cases.push_back({"us spans, 8 against 8, 50 ms slower", durations(random, 8, 150000, 9000),
                   durations(random, 8, 100000, 9000)});
  cases.push_back({"us spans, 300 against 200, same", durations(random, 300, 250000, 40000),
                   durations(random, 200, 250000, 40000)});
  return cases;
}

// One line of the script's answer, with the fields in the order they are read. `k` is the rank of
// the interval's lower end among the sorted pairwise differences; 0 means there is no interval.
struct Reference {
  double u = 0, p = 0;
  std::string method;
  double shift = 0;
  uint64_t k = 0;
  double low = 0, high = 0;
};

// A case as a line of mann_whitney_reference.py: the current durations, a
// '|', the baseline's; its answer as a line of U, p, method, shift, k and
// the interval.
void writeCase(std::ostream& out, const Case& c) {
  for (int64_t v : c.current) out << v << ' ';
  out << '|';
  for (int64_t v : c.baseline) out << ' ' << v;
}

Reference readReference(std::istringstream& fields) {
  Reference r;
  std::string low, high;
  fields >> r.u >> r.p >> r.method >> r.shift >> r.k >> low >> high;
  r.low = std::stod(low);
  r.high = std::stod(high);
  return r;
}

TEST(MannWhitneyReferenceTest, MatchesScipyAndBruteForceShift) {
  QUENDA_NEEDS_SCIPY();
  std::vector<Case> cases = referenceCases();
  std::vector<Reference> references =
      askReference<Reference>(QUENDA_MWU_REFERENCE, cases, writeCase, readReference);
  ASSERT_EQ(references.size(), cases.size());

  double worstExact = 0, worstNormal = 0;
  size_t exactCases = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Reference& want = references[i];
    SCOPED_TRACE(c.name);
    TiedSample x = tiedSample(c.current), y = tiedSample(c.baseline);
    MannWhitney got = mannWhitneyU(x, y);
    EXPECT_EQ(got.u, want.u);
    EXPECT_EQ(pValueMethodName(got.method), want.method);
    double deviation = std::fabs(got.pValue - want.p);
    if (got.method == PValueMethod::Exact) {
      ++exactCases;
      worstExact = std::max(worstExact, deviation);
      EXPECT_NEAR(got.pValue, want.p, 1e-6);
    } else {
      worstNormal = std::max(worstNormal, deviation);
      EXPECT_NEAR(got.pValue, want.p, 1e-4);
    }

    ShiftEstimate shift = hodgesLehmann(x, y, got.method);
    EXPECT_EQ(shift.shift, want.shift);
    EXPECT_EQ(shift.interval.has_value(), want.k != 0);
    if (want.k != 0 && shift.interval) {
      EXPECT_EQ(shift.interval->lowRank, want.k);
      EXPECT_EQ(shift.interval->highRank, x.size * y.size + 1 - want.k);
      EXPECT_EQ(shift.interval->low, want.low);
      EXPECT_EQ(shift.interval->high, want.high);
      EXPECT_GE(shift.interval->confidence, 0.95);
      EXPECT_LE(shift.interval->low, shift.shift);
      EXPECT_GE(shift.interval->high, shift.shift);
    }
  }
  EXPECT_GE(exactCases, 15u);  // the table exercises both methods
  std::printf("largest deviation from scipy: %.3g (exact), %.3g (normal approximation)\n",
              worstExact, worstNormal);
}

// Where the choice of method flips: the size limit of 8 and any tie, within
// or between the samples.
TEST(MannWhitneyTest, ChoosesExactOnlyForASmallSampleWithoutTies) {
  struct Choice {
    std::vector<int64_t> x, y;
    PValueMethod method;
  } choices[] = {
      {{1, 2, 3, 4, 5, 6, 7, 8}, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, PValueMethod::Exact},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {11, 12, 13, 14, 15, 16, 17, 18, 19}, PValueMethod::Normal},
      {{1, 2, 3}, {4, 5, 3}, PValueMethod::Normal},  // a tie between the samples
      {{1, 1, 3}, {4, 5, 6}, PValueMethod::Normal},  // a tie within one
      {{1}, {2}, PValueMethod::Exact},
  };
  // Goes through the overload for plain vectors, which the reference test does not use.
  for (const Choice& c : choices)
    EXPECT_EQ(mannWhitneyU(c.x, c.y).method, c.method) << c.x.size() << " against " << c.y.size();
}

}  // namespace
}  // namespace quenda::report
