// The two-sided Wilcoxon signed-rank test of paired differences, and the
// Hodges-Lehmann estimate of their centre with its 95% interval: whether the
// new side of an interleaved run is slower than the old one, pair by pair.
// Each difference is d = ln(new / old) of one pair, so a drift of the machine
// that slows both fetches of a pair alike cancels out, and the shift reads as
// a ratio.
//
// It gives what scipy.stats.wilcoxon(d, zero_method="wilcox",
// correction=False, alternative="two-sided") gives, so that its figures can
// be checked against that reference:
//   - Zero differences are dropped; n is the number left. The ranks are those
//     of |d|, tied values taking their mean rank; R+ and R- are the rank sums
//     of the positive and the negative differences, and T = min(R+, R-).
//   - Exact method (scipy's mode="exact") when 1 <= n <= 50, no difference
//     was zero and no two |d| are equal: p = 2 min(P(R+ <= r), P(R+ >= r))
//     under the exact null distribution of R+, capped at 1, and 1 when r is
//     the centre of that distribution. scipy's "auto" would also take the
//     exact method with tied |d|, where that distribution no longer holds;
//     there the normal approximation is taken instead.
//   - Normal approximation (mode="approx") otherwise: z = (T - n(n+1)/4) / s
//     with s^2 = (n(n+1)(2n+1) - sum(t^3 - t) / 2) / 24, t the size of each
//     group of equal |d|; p = 2 (1 - Phi(|z|)). No difference at all left
//     gives p = 1.
// The smallest p-value n differences can give is 2^(1 - n) (all of one sign),
// so 5 of them can never be significant at 0.05.
//
// The estimate is the median of the n(n+1)/2 Walsh averages (d_i + d_j) / 2,
// i <= j, of all the differences, zeros included; the interval is
// [A(k), A(N + 1 - k)] of the sorted averages, N = n(n+1)/2, with k the
// largest rank such that P(R+ <= k - 1) <= 2.5%: from the exact distribution
// where the p-value is exact, else k = floor(N/2 + 1/2 - 1.959964 s0), s0 the
// standard deviation of R+ without ties. The order statistics are found by
// bisection over the doubles, counting the sums at or below a candidate in
// one pass over the sorted differences, so no average is stored.
#ifndef QUENDA_REPORT_STATS_WILCOXON_H_
#define QUENDA_REPORT_STATS_WILCOXON_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "report/stats/mann_whitney.h"

namespace quenda::report {

/// The most differences for which the exact distribution is taken.
constexpr size_t kSignedRankExactMax = 50;

struct SignedRank {
  size_t pairs = 0;  // all the differences
  size_t zeros = 0;  // dropped
  double rPlus = 0, rMinus = 0;
  double statistic = 0;  // T = min(R+, R-)
  double pValue = 1;     // two-sided
  PValueMethod method = PValueMethod::Normal;

  size_t nonZero() const { return pairs - zeros; }
};

/// The test of `d`, in any order.
SignedRank wilcoxonSignedRank(const std::vector<double>& d);

/// The null distribution of R+ for n untied, non-zero differences: element k
/// is the number of the 2^n sign patterns with R+ = k, k = 0 to n(n+1)/2.
std::vector<double> signedRankCounts(size_t n);

/// The smallest two-sided p-value that n differences can give: 2^(1 - n),
/// 1 for n of 0 or 1.
double smallestSignedRankP(size_t n);

struct WalshInterval {
  double low = 0, high = 0;            // A(lowRank), A(highRank)
  uint64_t lowRank = 0, highRank = 0;  // k and N + 1 - k, counting from 1
  double confidence = 0;               // the coverage these ranks give, at least 0.95
};

struct PairedShift {
  double shift = 0;                        // the median Walsh average
  std::optional<WalshInterval> interval;   // none when no rank reaches 95%
};

/// The k-th smallest (1 to n(n+1)/2) of the sums d_i + d_j, i <= j, of
/// `sorted`, which is sorted ascending and not empty.
double kthWalshSum(const std::vector<double>& sorted, uint64_t k);

/// The estimate of `d` (not empty) and its interval, with the critical rank
/// from `method` (the method of the signed-rank p-value).
PairedShift hodgesLehmannPaired(std::vector<double> d, PValueMethod method);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_STATS_WILCOXON_H_
