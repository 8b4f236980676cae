// The comparison of a play run with a baseline run at a size a long nightly
// run reaches: 1,000 tests of 200 replays each against a baseline of the same
// size, whole-millisecond durations with the ties that real runs have.
//
// Prints the median and the fastest time of compareWithBaseline over a few
// rounds (target: under 1 s), and of the text section made from it.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "report/stats/baseline.h"
#include "timing/clock.h"

namespace {

constexpr size_t kTests = 1000, kReplays = 200;
constexpr int kRounds = 5;

using quenda::report::TestDurations;

// A run: each test has its own typical duration (10 ms to 2 s) and a spread
// of a few percent; every tenth test of the current run is 20% slower.
std::vector<TestDurations> run(uint32_t seed, bool current) {
  std::mt19937 random(seed);
  std::mt19937 typical(1);  // the same typical durations in both runs
  std::vector<TestDurations> tests;
  for (size_t t = 0; t < kTests; ++t) {
    int64_t median = 10 + static_cast<int64_t>(typical() % 1990);
    if (current && t % 10 == 0) median += median / 5;
    int64_t spread = std::max<int64_t>(median / 25, 1);
    TestDurations test{"tests.txttest" + std::to_string(t), {}};
    for (size_t r = 0; r < kReplays; ++r)
      test.micros.push_back(
          1000 * (median - spread +
                  static_cast<int64_t>(random() % static_cast<uint64_t>(2 * spread + 1))));
    tests.push_back(std::move(test));
  }
  return tests;
}

double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  std::vector<TestDurations> baseline = run(11, false), current = run(12, true);
  quenda::report::CompareOptions options;
  options.maxSlowdownPercent = 10;
  std::vector<double> compareMs, formatMs;
  size_t slower = 0;
  for (int round = 0; round < kRounds; ++round) {
    int64_t start = quenda::monotonicMicros();
    quenda::report::BaselineComparison comparison =
        quenda::report::compareWithBaseline(current, baseline, options);
    int64_t compared = quenda::monotonicMicros();
    std::string text = quenda::report::formatComparison(comparison);
    int64_t formatted = quenda::monotonicMicros();
    compareMs.push_back(static_cast<double>(compared - start) / 1000);
    formatMs.push_back(static_cast<double>(formatted - compared) / 1000);
    slower = static_cast<size_t>(std::count_if(comparison.rows.begin(), comparison.rows.end(),
                                               [](const auto& row) { return row.overSlowdown; }));
  }
  std::printf(
      "baseline comparison, %zu tests of %zu replays against the same: "
      "median %.1f ms, fastest %.1f ms over %d rounds (target under 1000 ms)\n",
      kTests, kReplays, medianOf(compareMs), *std::min_element(compareMs.begin(), compareMs.end()),
      kRounds);
  std::printf(
      "its text section: median %.1f ms; %zu tests over the 10%% slowdown limit "
      "(%zu made slower)\n",
      medianOf(formatMs), slower, kTests / 10);
  return 0;
}
