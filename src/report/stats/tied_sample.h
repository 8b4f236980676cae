// A sample of whole-millisecond durations held as its distinct values and
// how often each occurs. Durations of one test repeat a lot, so the rank
// statistics of a comparison (U, the tie term, order statistics of the
// pairwise differences) are worked out run of equal values by run, never
// duration by duration or pair by pair.
#ifndef QUENDA_REPORT_STATS_TIED_SAMPLE_H_
#define QUENDA_REPORT_STATS_TIED_SAMPLE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenda::report {

struct TiedSample {
  std::vector<int64_t> values;  // distinct, ascending
  std::vector<size_t> counts;   // how often values[i] occurs; each at least 1
  size_t size = 0;              // the number of durations, the sum of counts
};

/// The durations, in any order, as distinct values with their counts.
TiedSample tiedSample(std::vector<int64_t> durations);

/// The value at `rank` (1 to size) of the sample sorted ascending.
int64_t valueAtRank(const TiedSample& sample, size_t rank);

/// The nearest-rank median, the value at rank ceil(size / 2): the same
/// median as the report's table (for an even size the lower middle value).
/// The sample is not empty.
int64_t nearestRankMedian(const TiedSample& sample);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_STATS_TIED_SAMPLE_H_
