#include "report/stats/wilcoxon.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "report/stats/hodges_lehmann.h"

namespace quenda::report {
namespace {

constexpr double kTailProbability = 0.025;   // each side of a 95% interval

double normalUpperTail(double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); }

// The doubles in the order of their values as unsigned integers, so that a
// bisection over them ends after at most 64 steps.
uint64_t orderedKey(double x) {
  uint64_t bits = std::bit_cast<uint64_t>(x);
  return bits & (uint64_t{1} << 63) ? ~bits : bits | (uint64_t{1} << 63);
}

double fromOrderedKey(uint64_t key) {
  return std::bit_cast<double>(key & (uint64_t{1} << 63) ? key & ~(uint64_t{1} << 63) : ~key);
}

// The sums sorted[i] + sorted[j], i <= j, at or below t. For a growing i the
// largest j whose sum stays at or below t only moves left.
uint64_t sumsAtMost(const std::vector<double>& sorted, double t) {
  uint64_t count = 0;
  size_t n = sorted.size(), j = n;  // j: one past the largest partner
  for (size_t i = 0; i < n; ++i) {
    while (j > i && sorted[i] + sorted[j - 1] > t) --j;
    if (j <= i) break;
    count += j - i;
  }
  return count;
}

// The largest rank k with P(R+ <= k - 1) <= 2.5% for n differences.
CriticalRank criticalRank(size_t n, PValueMethod method) {
  CriticalRank critical;
  const double total = static_cast<double>(n) * static_cast<double>(n + 1) / 2;
  if (method == PValueMethod::Exact) {
    std::vector<double> counts = signedRankCounts(n);
    double patterns = std::ldexp(1.0, static_cast<int>(n)), sum = 0;
    // A hair of slack so that a tail of exactly 2.5% is not lost to rounding.
    for (size_t k = 0; k < counts.size(); ++k) {
      sum += counts[k];
      if (sum / patterns > kTailProbability * (1 + 1e-9)) break;
      critical.rank = k + 1;
      critical.coverage = 1 - 2 * sum / patterns;
    }
    return critical;
  }
  const double sigma =
      std::sqrt(static_cast<double>(n) * static_cast<double>(n + 1) *
                (2.0 * static_cast<double>(n) + 1) / 24);
  return normalCriticalRank(total / 2, sigma);
}

}  // namespace

std::vector<double> signedRankCounts(size_t n) {
  // Each rank r is in R+ or not: the counts are the coefficients of
  // prod_{r=1..n} (1 + q^r), whole numbers up to 2^n, exact in a double for
  // the sizes of the exact method.
  size_t top = n * (n + 1) / 2;
  std::vector<double> ways(top + 1, 0.0);
  ways[0] = 1;
  for (size_t r = 1; r <= n; ++r)
    for (size_t k = r * (r + 1) / 2; k >= r; --k) ways[k] += ways[k - r];
  return ways;
}

double smallestSignedRankP(size_t n) {
  return n <= 1 ? 1.0 : std::ldexp(1.0, 1 - static_cast<int>(n));
}

SignedRank wilcoxonSignedRank(const std::vector<double>& d) {
  SignedRank result;
  result.pairs = d.size();
  struct Signed {
    double magnitude;
    bool positive;
  };
  std::vector<Signed> nonZero;
  nonZero.reserve(d.size());
  for (double v : d) {
    if (v == 0)
      ++result.zeros;
    else
      nonZero.push_back({std::fabs(v), v > 0});
  }
  const size_t n = nonZero.size();
  if (n == 0) return result;  // nothing to tell the sides apart: p = 1
  std::sort(nonZero.begin(), nonZero.end(),
            [](const Signed& a, const Signed& b) { return a.magnitude < b.magnitude; });
  double tieTerm = 0;
  for (size_t i = 0; i < n;) {
    size_t j = i;
    while (j < n && nonZero[j].magnitude == nonZero[i].magnitude) ++j;
    double rank = (static_cast<double>(i + 1) + static_cast<double>(j)) / 2;  // the mean rank
    for (size_t k = i; k < j; ++k) (nonZero[k].positive ? result.rPlus : result.rMinus) += rank;
    double t = static_cast<double>(j - i);
    tieTerm += t * t * t - t;
    i = j;
  }
  result.statistic = std::min(result.rPlus, result.rMinus);
  result.method = n <= kSignedRankExactMax && result.zeros == 0 && tieTerm == 0
                      ? PValueMethod::Exact
                      : PValueMethod::Normal;
  double p;
  if (result.method == PValueMethod::Exact) {
    std::vector<double> counts = signedRankCounts(n);
    size_t r = static_cast<size_t>(result.rPlus);
    if (r == (counts.size() - 1) / 2) {
      p = 1;
    } else {
      double less = 0, greater = 0;
      for (size_t k = 0; k < counts.size(); ++k) {
        if (k <= r) less += counts[k];
        if (k >= r) greater += counts[k];
      }
      p = 2 * std::min(less, greater) / std::ldexp(1.0, static_cast<int>(n));
    }
  } else {
    const double m = static_cast<double>(n);
    const double mean = m * (m + 1) / 4;
    const double variance = (m * (m + 1) * (2 * m + 1) - tieTerm / 2) / 24;
    p = variance > 0 ? 2 * normalUpperTail(std::fabs(result.statistic - mean) / std::sqrt(variance))
                     : 1;
  }
  result.pValue = std::clamp(p, 0.0, 1.0);
  return result;
}

double kthWalshSum(const std::vector<double>& sorted, uint64_t k) {
  uint64_t low = orderedKey(sorted.front() + sorted.front());
  uint64_t high = orderedKey(sorted.back() + sorted.back());
  while (low < high) {
    uint64_t middle = low + (high - low) / 2;
    if (sumsAtMost(sorted, fromOrderedKey(middle)) >= k)
      high = middle;
    else
      low = middle + 1;
  }
  return fromOrderedKey(low) + 0.0;  // -0 as 0
}

PairedShift hodgesLehmannPaired(std::vector<double> d, PValueMethod method) {
  std::sort(d.begin(), d.end());
  PairedShift estimate;
  const uint64_t n = d.size(), total = n * (n + 1) / 2;
  auto average = [&](uint64_t k) { return kthWalshSum(d, k) / 2; };
  if (total % 2)
    estimate.shift = average((total + 1) / 2);
  else
    estimate.shift = (average(total / 2) + average(total / 2 + 1)) / 2;
  CriticalRank critical = criticalRank(d.size(), method);
  if (critical.rank) {
    WalshInterval interval;
    interval.lowRank = critical.rank;
    interval.highRank = total + 1 - critical.rank;
    interval.low = average(interval.lowRank);
    interval.high = average(interval.highRank);
    interval.confidence = critical.coverage;
    estimate.interval = interval;
  }
  return estimate;
}

}  // namespace quenda::report
