#include "report/stats/hodges_lehmann.h"

#include <algorithm>
#include <cmath>

namespace quenda::report {
namespace {

// Durations are int64; their differences need one bit more.
__extension__ typedef __int128 Wide;

constexpr double kTailProbability = 0.025;   // each side of a 95% interval
constexpr double kZ975 = 1.959963984540054;  // the 97.5% point of the standard normal

// The differences x_i - y_j at or below t. For ascending values a of x, the
// y values b with a - b <= t are those from the first b >= a - t on, and that
// first one only moves right as a grows.
uint64_t countAtMost(const TiedSample& x, const TiedSample& y, Wide t) {
  uint64_t count = 0, yBelow = 0;
  size_t j = 0;
  for (size_t i = 0; i < x.values.size(); ++i) {
    Wide bound = static_cast<Wide>(x.values[i]) - t;
    for (; j < y.values.size() && y.values[j] < bound; ++j) yBelow += y.counts[j];
    count += x.counts[i] * (y.size - yBelow);
  }
  return count;
}

// The largest rank k with P(U <= k - 1) <= 2.5%, and the coverage 1 - 2 P(U <= k - 1).
CriticalRank criticalRank(size_t m, size_t n, PValueMethod method) {
  const uint64_t mn = static_cast<uint64_t>(m) * n;
  CriticalRank critical;
  if (method == PValueMethod::Exact) {
    std::vector<double> cdf = exactNullCdf(m, n, static_cast<size_t>(mn / 2));
    // A hair of slack so that a tail of exactly 2.5% (1 in 40) is not lost to
    // rounding in the division.
    auto end = std::upper_bound(cdf.begin(), cdf.end(), kTailProbability * (1 + 1e-9));
    critical.rank = static_cast<uint64_t>(end - cdf.begin());
    if (critical.rank) critical.coverage = 1 - 2 * *(end - 1);
    return critical;
  }
  const double product = static_cast<double>(mn);
  const double sigma =
      std::sqrt(product * (static_cast<double>(m) + static_cast<double>(n) + 1) / 12);
  return normalCriticalRank(product / 2, sigma);
}

}  // namespace

CriticalRank normalCriticalRank(double mean, double sigma) {
  CriticalRank critical;
  const double k = std::floor(mean + 0.5 - kZ975 * sigma);
  if (k < 1) return critical;
  critical.rank = static_cast<uint64_t>(k);
  // 1 - 2 Phi(z) for the continuity-corrected z of S <= k - 1.
  const double z = (k - 0.5 - mean) / sigma;
  critical.coverage = 1 - std::erfc(-z / std::sqrt(2.0));
  return critical;
}

double kthDifference(const TiedSample& x, const TiedSample& y, uint64_t k) {
  Wide low = static_cast<Wide>(x.values.front()) - y.values.back();
  Wide high = static_cast<Wide>(x.values.back()) - y.values.front();
  while (low < high) {
    Wide middle = low + (high - low) / 2;
    if (countAtMost(x, y, middle) >= k)
      high = middle;
    else
      low = middle + 1;
  }
  return static_cast<double>(low);
}

ShiftEstimate hodgesLehmann(const TiedSample& x, const TiedSample& y, PValueMethod method) {
  ShiftEstimate estimate;
  const uint64_t mn = static_cast<uint64_t>(x.size) * y.size;
  if (mn % 2)
    estimate.shift = kthDifference(x, y, (mn + 1) / 2);
  else
    estimate.shift = (kthDifference(x, y, mn / 2) + kthDifference(x, y, mn / 2 + 1)) / 2;
  CriticalRank critical = criticalRank(x.size, y.size, method);
  if (critical.rank) {
    ShiftInterval interval;
    interval.lowRank = critical.rank;
    interval.highRank = mn + 1 - critical.rank;
    interval.low = kthDifference(x, y, interval.lowRank);
    interval.high = kthDifference(x, y, interval.highRank);
    interval.confidence = critical.coverage;
    estimate.interval = interval;
  }
  return estimate;
}

}  // namespace quenda::report
