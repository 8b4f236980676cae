// A play run's durations against those of an earlier run, the baseline: per
// test present in both, the two medians, their relative change, the
// Hodges-Lehmann shift with its 95% interval and the two-sided Mann-Whitney
// p-value (see mann_whitney.h and hodges_lehmann.h for the methods). A change
// whose p-value is at or above alpha is not told from noise and is shown as
// "~"; a test whose median got significantly slower by more than an allowed
// percentage fails the check.
#ifndef QUENDA_REPORT_BASELINE_H_
#define QUENDA_REPORT_BASELINE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/hodges_lehmann.h"
#include "report/mann_whitney.h"

namespace quenda::report {

/// The durations (whole ms) of one test in one run, in any order.
struct TestDurations {
  std::string key;  // workspace argument + test name
  std::vector<int64_t> durations;
};

struct CompareOptions {
  double alpha = 0.05;  // significant: p-value below alpha
  // A significant slowdown of the median by more than this percentage fails.
  std::optional<double> maxSlowdownPercent;
};

struct Comparison {
  std::string key;
  size_t baselineReplays = 0, currentReplays = 0;
  int64_t baselineMedian = 0, currentMedian = 0;  // nearest-rank, as in the table
  // (current - baseline) / baseline * 100; 0 for equal medians, none when
  // they differ and the baseline median is 0 or negative.
  std::optional<double> changePercent;
  MannWhitney test;           // U of the current run against the baseline
  ShiftEstimate shift;        // current - baseline, ms
  bool significant = false;   // test.pValue < alpha
  bool overSlowdown = false;  // significant, the median grew, by more than the allowed
                              // percentage (or from a baseline median of 0 or less)
};

struct BaselineComparison {
  std::vector<Comparison> rows;             // tests in both runs, in current-run order
  std::vector<std::string> onlyInBaseline;  // in baseline order
  std::vector<std::string> onlyInCurrent;   // in current-run order
  CompareOptions options;
};

/// Compares the runs test by test. A key given twice in one run has its
/// durations taken together; a test without durations counts as absent from
/// that run.
BaselineComparison compareWithBaseline(const std::vector<TestDurations>& current,
                                       const std::vector<TestDurations>& baseline,
                                       const CompareOptions& options = {});

/// The comparison as a plain-text section: a title line, a table with one row
/// per test in both runs (test, baseline median, current median, change or
/// "~", shift with its interval, p-value, method, replays), then the tests
/// found in only one run and the tests over the slowdown limit, each
/// described as by describeSlowdown.
std::string formatComparison(const BaselineComparison& comparison);

/// A row's figures as text, as formatComparison shows them: the change
/// ("+19.5%", or "~" when not significant), the shift ("+49"), its interval
/// ("[+45, +52]", "-" when there is none) and the p-value ("0.0001").
struct ComparisonCells {
  std::string change, shift, interval, pValue;
};
ComparisonCells comparisonCells(const Comparison& row);

/// One line for a test over the slowdown limit, e.g.
///   tests.txtslow: median 300 ms against 251 ms in the baseline, +19.5%
///   (p=0.0001), more than the allowed +10% slowdown
std::string describeSlowdown(const Comparison& row, double maxSlowdownPercent);

/// Reads a slowdown percentage: a non-negative decimal number, optionally
/// followed by "%" ("10", "2.5%"). On failure returns false with the reason.
bool parsePercent(std::string_view text, double& percent, std::string& error);

/// Reads a significance level: a decimal number strictly between 0 and 1.
bool parseAlpha(std::string_view text, double& alpha, std::string& error);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_BASELINE_H_
