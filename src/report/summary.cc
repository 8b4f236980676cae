/*
 * Sorts a copy of the durations once and reads the figures off it by rank, so a percentile is a
 * measured value, not an interpolated one.
 */
#include "report/summary.h"

#include <algorithm>

namespace quenda::report {

int64_t nearestRank(const std::vector<int64_t>& sorted, int percent) {
  size_t n = sorted.size();
  size_t rank = (static_cast<size_t>(percent) * n + 99) / 100;  // ceil(percent * n / 100)
  // Ranks count from 1; without the clamp a percent of 0 would wrap the index.
  return sorted[std::clamp<size_t>(rank, 1, n) - 1];
}

DurationStats durationStats(const std::vector<Sample>& samples) {
  std::vector<int64_t> sorted;
  sorted.reserve(samples.size());
  for (const Sample& s : samples) sorted.push_back(s.duration);
  std::sort(sorted.begin(), sorted.end());
  return {sorted.front(), nearestRank(sorted, 50), nearestRank(sorted, 90), nearestRank(sorted, 99),
          sorted.back()};
}

}  // namespace quenda::report
