// The spread of a test's durations.
#ifndef QUENDA_REPORT_SUMMARY_H_
#define QUENDA_REPORT_SUMMARY_H_

#include <cstdint>
#include <vector>

namespace quenda::report {

struct Sample {
  int64_t iteration = 0;
  int64_t duration = 0;
};

struct DurationStats {
  int64_t min = 0, median = 0, p90 = 0, p99 = 0, max = 0;
};

/// The nearest-rank percentile `percent` (1 to 100) of `sorted`, which is
/// sorted ascending and not empty: the value at rank ceil(percent/100 * n),
/// counting from 1.
int64_t nearestRank(const std::vector<int64_t>& sorted, int percent);

/// The stats of `samples`, which are not empty.
DurationStats durationStats(const std::vector<Sample>& samples);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_SUMMARY_H_
