#include "report/stats/mann_whitney.h"

#include <algorithm>
#include <cmath>

namespace quenda::report {
namespace {

constexpr size_t kExactMaxSize = 8;

bool hasTies(const TiedSample& x, const TiedSample& y) {
  if (x.values.size() != x.size || y.values.size() != y.size) return true;
  // Each sample is tie-free; a tie between them is a value in both.
  size_t i = 0, j = 0;
  while (i < x.values.size() && j < y.values.size()) {
    if (x.values[i] == y.values[j]) return true;
    if (x.values[i] < y.values[j])
      ++i;
    else
      ++j;
  }
  return false;
}

// Twice the U of x, so that a tied pair's half stays a whole number, and the
// tie term sum(t^3 - t) over the groups of equal values of both samples.
struct Ranks {
  uint64_t twiceU = 0;
  double tieTerm = 0;
};

Ranks ranks(const TiedSample& x, const TiedSample& y) {
  Ranks r;
  auto tie = [&](uint64_t t) {
    double d = static_cast<double>(t);
    r.tieTerm += d * d * d - d;
  };
  size_t j = 0;
  uint64_t yBelow = 0;  // durations of y below the current value of x
  for (size_t i = 0; i < x.values.size(); ++i) {
    for (; j < y.values.size() && y.values[j] < x.values[i]; ++j) {
      yBelow += y.counts[j];
      tie(y.counts[j]);
    }
    uint64_t yEqual = j < y.values.size() && y.values[j] == x.values[i] ? y.counts[j] : 0;
    r.twiceU += x.counts[i] * (2 * yBelow + yEqual);
    tie(x.counts[i] + yEqual);
    if (yEqual) {
      yBelow += yEqual;
      ++j;
    }
  }
  for (; j < y.values.size(); ++j) tie(y.counts[j]);
  return r;
}

double normalUpperTail(double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); }

}  // namespace

const char* pValueMethodName(PValueMethod method) {
  return method == PValueMethod::Exact ? "exact" : "normal";
}

PValueMethod chooseMethod(const TiedSample& x, const TiedSample& y) {
  if (x.size > kExactMaxSize && y.size > kExactMaxSize) return PValueMethod::Normal;
  return hasTies(x, y) ? PValueMethod::Normal : PValueMethod::Exact;
}

std::vector<double> exactNullCdf(size_t m, size_t n, size_t upTo) {
  // The number of arrangements with U = k is the coefficient of q^k in the
  // Gaussian binomial [m+n choose s]_q = prod_{i=1..s} (1 - q^(l+i)) / (1 - q^i)
  // with s = min(m, n), l = max(m, n). Multiplying the factors in turn keeps
  // every partial product a Gaussian binomial itself, so the coefficients stay
  // non-negative counts; only degrees up to upTo are kept.
  size_t s = std::min(m, n), l = std::max(m, n);
  size_t top = std::min(upTo, m * n);
  std::vector<long double> ways(top + 1, 0.0L);
  ways[0] = 1.0L;
  long double total = 1.0L;  // C(l + i, i) after step i
  for (size_t i = 1; i <= s; ++i) {
    for (size_t k = top + 1; k-- > l + i;) ways[k] -= ways[k - l - i];
    for (size_t k = i; k <= top; ++k) ways[k] += ways[k - i];
    total = total * static_cast<long double>(l + i) / static_cast<long double>(i);
  }
  std::vector<double> cdf(top + 1);
  long double sum = 0.0L;
  for (size_t k = 0; k <= top; ++k) {
    sum += ways[k];
    cdf[k] = static_cast<double>(std::min(sum / total, 1.0L));
  }
  return cdf;
}

MannWhitney mannWhitneyU(const TiedSample& x, const TiedSample& y) {
  MannWhitney result;
  result.method = chooseMethod(x, y);
  Ranks r = ranks(x, y);
  result.u = static_cast<double>(r.twiceU) / 2;
  const uint64_t mn = static_cast<uint64_t>(x.size) * y.size;
  const uint64_t twiceLarger = std::max(r.twiceU, 2 * mn - r.twiceU);
  double p;
  if (result.method == PValueMethod::Exact) {
    // Untied, so U is whole; P(U >= larger) = P(U <= mn - larger) by symmetry.
    size_t k = static_cast<size_t>(mn - twiceLarger / 2);
    p = 2 * exactNullCdf(x.size, y.size, k)[k];
  } else {
    const double m = static_cast<double>(x.size), n = static_cast<double>(y.size);
    const double total = m + n;
    const double variance = m * n / 12 * ((total + 1) - r.tieTerm / (total * (total - 1)));
    if (variance <= 0) {
      p = 1;  // every duration the same: nothing to tell the samples apart
    } else {
      double z = (static_cast<double>(twiceLarger) / 2 - m * n / 2 - 0.5) / std::sqrt(variance);
      p = 2 * normalUpperTail(z);
    }
  }
  result.pValue = std::clamp(p, 0.0, 1.0);
  return result;
}

MannWhitney mannWhitneyU(const std::vector<int64_t>& x, const std::vector<int64_t>& y) {
  return mannWhitneyU(tiedSample(x), tiedSample(y));
}

}  // namespace quenda::report
