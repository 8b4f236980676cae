// The two-sided Mann-Whitney U test of two samples of durations: whether one
// run's durations tend to be larger than the other's, without assuming any
// shape of their distribution.
//
// It gives what scipy.stats.mannwhitneyu(x, y, alternative="two-sided",
// method="auto", use_continuity=True) of scipy 1.10 gives, method choice
// included, so that its figures can be checked against that reference:
//   - U is the U of x: the pairs (x_i, y_j) with x_i > y_j, each tied pair
//     counting one half.
//   - The exact method is taken when at least one sample has at most 8
//     durations and no value occurs twice in the two samples together;
//     otherwise the normal approximation.
//   - Exact: p = 2 * P(U >= max(U, mn - U)) under the null distribution of U
//     for untied samples of these sizes, capped at 1.
//   - Normal: z = (max(U, mn - U) - mn/2 - 1/2) / s with the tie-corrected
//     s^2 = mn/12 * ((N + 1) - sum(t^3 - t) / (N (N - 1))), t the size of
//     each group of equal values in both samples together and N = m + n;
//     p = 2 * (1 - Phi(z)), capped at 1. All values tied gives s = 0 and p = 1.
#ifndef QUENDA_REPORT_STATS_MANN_WHITNEY_H_
#define QUENDA_REPORT_STATS_MANN_WHITNEY_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "report/stats/tied_sample.h"

namespace quenda::report {

enum class PValueMethod { Exact, Normal };

/// "exact" or "normal", as the report shows them.
const char* pValueMethodName(PValueMethod method);

struct MannWhitney {
  double u = 0;       // the U of the first sample (a whole number or a half)
  double pValue = 1;  // two-sided
  PValueMethod method = PValueMethod::Normal;
};

/// The method scipy's "auto" takes for these samples: exact when one of them
/// has at most 8 durations and there is no tie within or between them.
PValueMethod chooseMethod(const TiedSample& x, const TiedSample& y);

/// The test of x against y; both are non-empty.
MannWhitney mannWhitneyU(const TiedSample& x, const TiedSample& y);
MannWhitney mannWhitneyU(const std::vector<int64_t>& x, const std::vector<int64_t>& y);

/// The null distribution of U for untied samples of sizes m and n (both at
/// least 1): element k is P(U <= k), for k = 0 to min(upTo, mn). Its cost is
/// min(m, n) * upTo steps, so it is meant for the sizes where the exact
/// method applies.
std::vector<double> exactNullCdf(size_t m, size_t n, size_t upTo);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_STATS_MANN_WHITNEY_H_
