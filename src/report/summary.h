// What a play run found per test: its replays with their durations, its
// failed lines, and the spread of the durations.
#ifndef QUENDA_REPORT_SUMMARY_H_
#define QUENDA_REPORT_SUMMARY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runfiles/metrics_file.h"
#include "runfiles/results_file.h"

namespace quenda::report {

struct Sample {
  int64_t iteration = 0;
  int64_t duration = 0;
};

struct DurationStats {
  int64_t min = 0, median = 0, p90 = 0, p99 = 0, max = 0;
};

struct TestSummary {
  std::string key;              // workspace argument + test name
  std::vector<Sample> samples;  // one per replay, in metrics file order
  size_t failedLines = 0;       // results lines of the test, all iterations
  std::optional<DurationStats> stats;  // none without a replay
};

/// The nearest-rank percentile `percent` (1 to 100) of `sorted`, which is
/// sorted ascending and not empty: the value at rank ceil(percent/100 * n),
/// counting from 1.
int64_t nearestRank(const std::vector<int64_t>& sorted, int percent);

DurationStats durationStats(const std::vector<Sample>& samples);

/// One summary per key, in the order in which the keys first appear in the
/// metrics file, then those that appear only in the results file.
std::vector<TestSummary> summarize(const std::vector<MetricsEntry>& metrics,
                                   const std::vector<ResultsEntry>& results);

/// The distinct keys of `metrics`, in order of first appearance.
std::vector<std::string> metricsKeys(const std::vector<MetricsEntry>& metrics);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_SUMMARY_H_
