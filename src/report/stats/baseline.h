// A play run's durations against those of an earlier run, the baseline: per
// test present in both, the two medians, their relative change, the
// Hodges-Lehmann shift with its 95% interval and the two-sided Mann-Whitney
// p-value (see mann_whitney.h and hodges_lehmann.h for the methods), adjusted
// over all the compared tests by Holm's method (holm.h). A change whose
// adjusted p-value is at or above alpha is not told from noise and is shown
// as "~". A test fails the check when its median got significantly slower by
// more than an allowed percentage and by at least a practical minimum; it is
// inconclusive when its samples could not have shown that at all, or when
// its change is beyond both but not significant (power.h gives the figures).
#ifndef QUENDA_REPORT_STATS_BASELINE_H_
#define QUENDA_REPORT_STATS_BASELINE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/stats/hodges_lehmann.h"
#include "report/stats/mann_whitney.h"
#include "report/stats/phases.h"

namespace quenda::report {

/// The durations of one test in one run, in microseconds, in any order:
/// the replay records' spans, or the metrics file's whole milliseconds.
struct TestDurations {
  std::string key;  // workspace argument + test name
  std::vector<int64_t> micros;
  bool precise = false;  // every duration to the microsecond, not whole ms
  std::vector<ReplayPhases> phases = {};  // of the replays that have them
};

struct CompareOptions {
  double alpha = 0.05;  // significant: Holm-adjusted p-value below alpha
  // A significant slowdown of the median by more than this percentage fails.
  std::optional<double> maxSlowdownPercent;
  // ... and only when the Hodges-Lehmann shift is at least this many ms.
  double minShiftMs = 1;
  // An inconclusive test is a note rather than a failure.
  bool allowInconclusive = false;
};

struct Comparison {
  std::string key;
  size_t baselineReplays = 0, currentReplays = 0;
  int64_t baselineMedianUs = 0, currentMedianUs = 0;  // nearest-rank, as in the table
  bool precise = false;  // both runs' durations to the microsecond
  // (current - baseline) / baseline * 100; 0 for equal medians, none when
  // they differ and the baseline median is 0 or negative.
  std::optional<double> changePercent;
  MannWhitney test;           // U of the current run against the baseline
  ShiftEstimate shift;        // current - baseline, microseconds
  double pAdjusted = 1;       // Holm over every compared test
  bool significant = false;   // pAdjusted < alpha
  bool overSlowdown = false;  // significant, the median grew, by more than the allowed
                              // percentage (or from a baseline median of 0 or less),
                              // and the shift is at least the minimum
  // With --max-slowdown: the samples could not tell whether the test is
  // slower than allowed. tooFewReplays: no samples of these sizes could be
  // significant; otherwise the change is beyond both limits but not significant.
  bool inconclusive = false;
  bool tooFewReplays = false;
  // With --max-slowdown: even the fastest replay is slower than the
  // baseline's slowest by more than both limits. Told beside an
  // inconclusive verdict, whose reason stays the replays it lacks.
  bool everyReplayBeyond = false;
  int64_t fastestUs = 0, baselineSlowestUs = 0;
  // The smallest slowdown (microseconds) these samples would find with 80%
  // power at their spread; none when they could find none.
  std::optional<int64_t> detectableUs;
  // With --max-slowdown: the replays per side that would find the allowed
  // slowdown (the percentage of the baseline median, at least the minimum
  // shift) with 80% power at this spread.
  std::optional<uint64_t> replaysNeeded;
  // The medians of the phases in each run, and the phase that moved most,
  // where both runs have replay records with phases.
  std::optional<PhaseMedians> baselinePhases, currentPhases;
  std::optional<PhaseMove> phaseMoved;
};

struct BaselineComparison {
  std::vector<Comparison> rows;             // tests in both runs, in current-run order
  std::vector<std::string> onlyInBaseline;  // in baseline order
  std::vector<std::string> onlyInCurrent;   // in current-run order
  CompareOptions options;
  // The level one test must reach when it is the only one significant:
  // alpha over the number of compared tests (Holm's first step).
  double testLevel = 0.05;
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

/// A row's figures as text, as formatComparison shows them: the medians
/// ("251", "0.4"), the change ("+19.5%", "~" when not significant,
/// "inconclusive"), the shift ("+49"), its interval ("[+45, +52]", "-" when
/// there is none), the p-value and the adjusted one ("0.0001") and the
/// smallest detectable slowdown ("+3.5", "-" when none).
struct ComparisonCells {
  std::string baselineMedian, median, change, shift, interval, pValue, pAdjusted, detectable;
  std::string moved;  // "server +48.2", "-" when no phase moved, "" without phases
};
ComparisonCells comparisonCells(const Comparison& row);

/// One line for a test over the slowdown limit, e.g.
///   tests.txtslow: median 300 ms against 251 ms in the baseline, +19.5%
///   (p=0.0001), more than the allowed +10% slowdown
std::string describeSlowdown(const Comparison& row, double maxSlowdownPercent);

/// One line for an inconclusive test: why, and the replays per side it needs.
std::string describeInconclusive(const Comparison& row, const BaselineComparison& comparison);

/// Reads a number of milliseconds of 0 or more, such as 1 or 0.5.
bool parseMs(std::string_view text, double& ms, std::string& error);
/// Reads a slowdown percentage: a non-negative decimal number, optionally
/// followed by "%" ("10", "2.5%"). On failure returns false with the reason.
bool parsePercent(std::string_view text, double& percent, std::string& error);

/// Reads a significance level: a decimal number strictly between 0 and 1.
bool parseAlpha(std::string_view text, double& alpha, std::string& error);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_STATS_BASELINE_H_
