/*
 * Folds durations into runs of equal values and finds a rank by adding up the counts until they
 * reach it.
 */
#include "report/stats/tied_sample.h"

#include <algorithm>

namespace quenda::report {

TiedSample tiedSample(std::vector<int64_t> durations) {
  std::sort(durations.begin(), durations.end());
  TiedSample sample;
  sample.size = durations.size();
  for (int64_t d : durations) {
    // Sorting has put equal durations side by side, so comparing with the last value is enough to
    // find a new run.
    if (sample.values.empty() || sample.values.back() != d) {
      sample.values.push_back(d);
      sample.counts.push_back(0);
    }
    ++sample.counts.back();
  }
  return sample;
}

int64_t valueAtRank(const TiedSample& sample, size_t rank) {
  size_t seen = 0;
  for (size_t i = 0; i < sample.values.size(); ++i) {
    seen += sample.counts[i];
    // With counts 2 and 3, rank 3 passes the first run (2) and stops at the second (5).
    if (seen >= rank) return sample.values[i];
  }
  return sample.values.back();
}

int64_t nearestRankMedian(const TiedSample& sample) {
  return valueAtRank(sample, (sample.size + 1) / 2);
}

}  // namespace quenda::report
