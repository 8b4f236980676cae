/*
 * Works out what a rank test could detect from the sample sizes and the spread alone.
 * pooledResiduals supplies the sorted spread, and probabilityLonger turns a shift into the chance
 * P that Noether's formula needs. detectableShift searches for the shift that reaches the required
 * P, while replaysNeeded solves the same formula for the sample size. Both also respect the
 * smallest p-value that the sizes allow.
 */
#include "report/stats/power.h"

#include <algorithm>
#include <cmath>

#include "report/stats/tied_sample.h"

namespace quenda::report {
namespace {

constexpr uint64_t kExactMaxSize = 8;  // as the rank test's method choice
constexpr uint64_t kMostReplays = 1000000000;

double upperTail(double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); }

// z(1 - level/2) + z(power): the distance in standard errors that a shift
// must reach.
double standardErrors(double level) {
  return normalUpperQuantile(level / 2) + normalUpperQuantile(1 - kPower);
}

}  // namespace

// Bisection: the tail shrinks as z grows, so the middle becomes the lower bound while its tail is
// still above p. p must lie strictly between 0 and 1; 0.025 gives about 1.96.
double normalUpperQuantile(double p) {
  double low = -40, high = 40;
  for (int i = 0; i < 200 && high - low > 1e-13; ++i) {
    double middle = (low + high) / 2;
    (upperTail(middle) > p ? low : high) = middle;
  }
  return (low + high) / 2;
}

double smallestPValue(uint64_t m, uint64_t n) {
  if (m == 0 || n == 0) return 1;
  if (std::min(m, n) <= kExactMaxSize) {
    // Two of the C(m+n, m) equally likely arrangements are as extreme.
    double arrangements = 1;
    for (uint64_t i = 1; i <= std::min(m, n) && arrangements < 1e300; ++i)
      arrangements = arrangements * static_cast<double>(std::max(m, n) + i) / static_cast<double>(i);
    return std::min(1.0, 2 / arrangements);
  }
  const double mn = static_cast<double>(m) * static_cast<double>(n);
  const double z = (mn / 2 - 0.5) / std::sqrt(mn * (static_cast<double>(m + n) + 1) / 12);
  return std::min(1.0, 2 * upperTail(z));
}

// For level 0.05, 3 against 3 gives at best 2/20 = 0.1 and 4 against 4 gives 2/70 = 0.029, so the
// result is 4.
uint64_t replaysToReach(double level) {
  uint64_t n = 1;
  while (n < kMostReplays && smallestPValue(n, n) >= level) ++n;
  return n;
}

std::vector<int64_t> pooledResiduals(const std::vector<int64_t>& x, const std::vector<int64_t>& y) {
  std::vector<int64_t> residuals;
  residuals.reserve(x.size() + y.size());
  for (const std::vector<int64_t>* sample : {&x, &y}) {
    if (sample->empty()) continue;
    // Each sample loses its own median, so a shift between the runs does not count as spread: {10,
    // 12, 14} and {110, 112, 114} both become -2, 0, 2.
    int64_t median = nearestRankMedian(tiedSample(*sample));
    for (int64_t v : *sample) residuals.push_back(v - median);
  }
  std::sort(residuals.begin(), residuals.end());
  return residuals;
}

double probabilityLonger(const std::vector<int64_t>& residuals, int64_t delta) {
  if (residuals.empty()) return 0.5;
  // As r grows, so does r + delta: the two bounds only move right.
  double longer = 0;
  size_t below = 0, through = 0;  // residuals < r + delta, and <= r + delta
  for (int64_t r : residuals) {
    while (below < residuals.size() && residuals[below] < r + delta) ++below;
    // `below` may have passed `through`; without this the unsigned difference would wrap. For
    // residuals {0, 1} and delta 1 the sum is 1.5 + 2, so P = 3.5/4.
    through = std::max(through, below);
    while (through < residuals.size() && residuals[through] <= r + delta) ++through;
    longer += static_cast<double>(below) + 0.5 * static_cast<double>(through - below);
  }
  const double count = static_cast<double>(residuals.size());
  return longer / (count * count);
}

std::optional<int64_t> detectableShift(const std::vector<int64_t>& residuals, uint64_t m,
                                       uint64_t n, double level) {
  if (residuals.empty() || m == 0 || n == 0 || smallestPValue(m, n) >= level) return std::nullopt;
  // For 20 against 20 at level 0.05 this is 0.5 + 2.80 * 0.091, about 0.756.
  const double target =
      0.5 + standardErrors(level) * std::sqrt(static_cast<double>(m + n) /
                                              (12 * static_cast<double>(m) * static_cast<double>(n)));
  if (target >= 1) return std::nullopt;
  // Beyond the whole range of the spread every pair is longer: P = 1.
  int64_t low = 1, high = residuals.back() - residuals.front() + 1;
  // Halving the range is valid because P never falls as the shift grows.
  while (low < high) {
    int64_t middle = low + (high - low) / 2;
    if (probabilityLonger(residuals, middle) >= target)
      high = middle;
    else
      low = middle + 1;
  }
  return low;
}

uint64_t replaysNeeded(const std::vector<int64_t>& residuals, int64_t delta, double level) {
  const double excess = probabilityLonger(residuals, std::max<int64_t>(delta, 1)) - 0.5;
  const double z = standardErrors(level);
  // Noether's formula with m = n: an excess of 0.25 at level 0.05 needs 7.85 / 0.375, rounded up
  // to 21. Empty residuals give no excess and so the cap.
  const double needed = excess > 0 ? std::ceil(z * z / (6 * excess * excess)) : kMostReplays;
  uint64_t n = static_cast<uint64_t>(std::min<double>(needed, kMostReplays));
  return std::max(n, replaysToReach(level));
}

}  // namespace quenda::report
