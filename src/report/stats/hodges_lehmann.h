// How much slower or faster one run is than another: the Hodges-Lehmann
// estimate of the shift between two samples of durations, with its
// distribution-free 95% confidence interval.
//
// Of the mn differences x_i - y_j (x the current run, y the baseline), sorted
// ascending as D(1) <= ... <= D(mn):
//   - the shift is their median, D((mn+1)/2) for an odd mn and the mean of
//     D(mn/2) and D(mn/2 + 1) for an even one;
//   - the interval is [D(k), D(mn + 1 - k)]. For a true shift theta, theta lies
//     below D(k) exactly when U(theta) (the U of x - theta against y) is at
//     least mn + 1 - k, and above D(mn + 1 - k) exactly when U(theta) is at
//     most k - 1; U(theta) has the null distribution of U, which is symmetric.
//     So k is the largest rank with P(U <= k - 1) <= 2.5%, which makes the
//     coverage 1 - 2 P(U <= k - 1), at least 95%:
//       exact method:  P from the exact null distribution of U;
//       normal method: k = floor(mn/2 + 1/2 - 1.959964 * sqrt(mn (m+n+1) / 12)),
//                      the normal approximation with the continuity correction
//                      that the p-value uses, without the tie correction;
//     the method is the one the Mann-Whitney p-value of the same samples takes.
// Ties do not break the interval: with whole-millisecond durations, D(k) and
// D(mn + 1 - k) are taken as closed ends, and counting a tied pair as neither
// above nor below theta only lowers the chance that theta falls outside, so
// the interval is conservative then. When the samples are too small for any
// rank to reach 95% (for instance 3 against 3), there is no interval.
//
// The order statistics are found by bisection over whole milliseconds,
// counting the differences at or below a candidate run of equal values by
// run, so no difference is ever stored or sorted.
#ifndef QUENDA_REPORT_STATS_HODGES_LEHMANN_H_
#define QUENDA_REPORT_STATS_HODGES_LEHMANN_H_

#include <cstdint>
#include <optional>

#include "report/stats/mann_whitney.h"
#include "report/stats/tied_sample.h"

namespace quenda::report {

struct ShiftInterval {
  double low = 0, high = 0;            // D(lowRank) and D(highRank), in ms
  uint64_t lowRank = 0, highRank = 0;  // k and mn + 1 - k, counting from 1
  double confidence = 0;               // the coverage these ranks give, at least 0.95
};

struct ShiftEstimate {
  double shift = 0;                       // ms, positive: x is slower
  std::optional<ShiftInterval> interval;  // none when the samples are too small
};

/// A critical rank of a rank interval and the coverage it gives.
struct CriticalRank {
  uint64_t rank = 0;  // 0: no rank reaches 95%
  double coverage = 0;
};

/// The largest rank k with P(S <= k - 1) <= 2.5% for a rank statistic S of
/// mean `mean` and deviation `sigma`, by the continuity-corrected normal
/// approximation, and its coverage 1 - 2 P(S <= k - 1).
CriticalRank normalCriticalRank(double mean, double sigma);

/// The k-th smallest (1 to mn) of the differences x_i - y_j.
double kthDifference(const TiedSample& x, const TiedSample& y, uint64_t k);

/// The shift of x against y, both non-empty, and its interval, with the
/// critical rank from `method` (the method of the Mann-Whitney p-value).
ShiftEstimate hodgesLehmann(const TiedSample& x, const TiedSample& y, PValueMethod method);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_STATS_HODGES_LEHMANN_H_
