#include "report/history/verdict.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quenda::report::history {
namespace {

// The standard normal quantile (Acklam's rational approximation, relative
// error below 1.2e-9), for the t quantile below.
double normalQuantile(double p) {
  static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,
                             -2.759285104469687e+02, 1.383577518672690e+02,
                             -3.066479806614716e+01, 2.506628277459239e+00};
  static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02,
                             -1.556989798598866e+02, 6.680131188771972e+01,
                             -1.328068155288572e+01};
  static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01,
                             -2.400758277161838e+00, -2.549732539343734e+00,
                             4.374664141464968e+00,  2.938163982698783e+00};
  static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01,
                             2.445134137142996e+00, 3.754408661907416e+00};
  auto tail = [&](double q) {
    return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
           ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  };
  if (p < 0.02425) return tail(std::sqrt(-2 * std::log(p)));
  if (p > 1 - 0.02425) return -tail(std::sqrt(-2 * std::log(1 - p)));
  double q = p - 0.5, r = q * q;
  return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
         (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
}

double median(std::vector<double> v) {
  size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  double upper = v[mid];
  if (v.size() % 2 == 1) return upper;
  return (upper + *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid))) / 2;
}

// The center and spread of a stretch's logarithms; the spread is never below
// 1%, so that a page whose whole milliseconds never moved is not failed by
// its first millisecond.
struct Spread {
  double center = 0, scale = 0;
  size_t n = 0;
};

Spread spreadOf(const std::vector<double>& logs, size_t begin, size_t end, const Rule& rule) {
  begin = std::max(begin, end > rule.window ? end - rule.window : 0);
  std::vector<double> v(logs.begin() + static_cast<std::ptrdiff_t>(begin),
                        logs.begin() + static_cast<std::ptrdiff_t>(end));
  Spread s;
  s.n = v.size();
  auto deviation = [](const std::vector<double>& x, double& mean) {
    mean = std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size());
    double sum = 0;
    for (double y : x) sum += (y - mean) * (y - mean);
    return x.size() > 1 ? std::sqrt(sum / static_cast<double>(x.size() - 1)) : 0.0;
  };
  if (rule.spread == Rule::Spread::kDeviation) {
    s.scale = deviation(v, s.center);
  } else {
    s.center = median(v);
    std::vector<double> deviations;
    for (double x : v) deviations.push_back(std::abs(x - s.center));
    double mad = 1.4826 * median(deviations);
    s.scale = mad;
    if (rule.spread == Rule::Spread::kClippedDeviation) {
      std::vector<double> kept;
      for (double x : v)
        if (std::abs(x - s.center) <= 3.5 * std::max(mad, 0.005)) kept.push_back(x);
      double mean = 0;
      if (kept.size() >= 3) s.scale = deviation(kept, mean);
      s.n = kept.size();
    }
  }
  s.scale = std::max(s.scale, 0.01);
  return s;
}

struct Band {
  Spread spread;
  double low = 0, high = 0;  // logarithms
  double quantile = 0;
};

Band bandOf(const std::vector<double>& logs, size_t begin, size_t end, const Rule& rule) {
  Band band;
  band.spread = spreadOf(logs, begin, end, rule);
  double n = static_cast<double>(band.spread.n);
  band.quantile = studentQuantile((1 + rule.coverage) / 2, n - 1);
  double half = band.quantile * band.spread.scale * std::sqrt(1 + 1 / n);
  band.low = band.spread.center - half;
  band.high = band.spread.center + half;
  return band;
}

// +1 above the band, -1 below, 0 inside.
int side(const Band& band, double x) { return x > band.high ? 1 : x < band.low ? -1 : 0; }

double percent(double logShift) { return 100 * (std::exp(logShift) - 1); }

void segmentChanges(const std::vector<double>& v, size_t begin, size_t end, size_t minSegment,
                    double alpha, std::vector<size_t>& out) {
  size_t n = end - begin;
  if (n < 2 * minSegment) return;
  // Average ranks, ties sharing theirs.
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return v[begin + a] < v[begin + b]; });
  std::vector<double> rank(n);
  for (size_t i = 0; i < n;) {
    size_t j = i;
    while (j + 1 < n && v[begin + order[j + 1]] == v[begin + order[i]]) ++j;
    for (size_t k = i; k <= j; ++k) rank[order[k]] = (static_cast<double>(i + j) + 2) / 2;
    i = j + 1;
  }
  // Pettitt's statistic U_t = 2 * (sum of the first t ranks) - t (n + 1).
  double sum = 0, best = 0;
  size_t split = 0;
  const double dn = static_cast<double>(n);
  for (size_t t = 1; t < n; ++t) {
    sum += rank[t - 1];
    if (t < minSegment || n - t < minSegment) continue;
    double u = std::abs(2 * sum - static_cast<double>(t) * (dn + 1));
    if (u > best) {
      best = u;
      split = t;
    }
  }
  if (split == 0) return;
  double p = 2 * std::exp(-6 * best * best / (dn * dn * dn + dn * dn));
  if (p >= alpha) return;
  segmentChanges(v, begin, begin + split, minSegment, alpha, out);
  out.push_back(begin + split);
  segmentChanges(v, begin + split, end, minSegment, alpha, out);
}

}  // namespace

double studentQuantile(double p, double df) {
  // Cornish-Fisher expansion about the normal quantile: within 0.1% for
  // df >= 4 at the coverages used here.
  double z = normalQuantile(p), z2 = z * z;
  double g1 = (z2 + 1) * z / 4;
  double g2 = ((5 * z2 + 16) * z2 + 3) * z / 96;
  double g3 = (((3 * z2 + 19) * z2 + 17) * z2 - 15) * z / 384;
  double g4 = ((((79 * z2 + 776) * z2 + 1482) * z2 - 1920) * z2 - 945) * z / 92160;
  return z + g1 / df + g2 / (df * df) + g3 / (df * df * df) + g4 / (df * df * df * df);
}

std::vector<size_t> changePoints(const std::vector<double>& values, size_t minSegment,
                                 double alpha) {
  std::vector<size_t> out;
  segmentChanges(values, 0, values.size(), minSegment, alpha, out);
  return out;
}

Verdict judge(const std::vector<double>& mediansUs, const std::vector<uint32_t>& segment,
              const Rule& rule) {
  Verdict verdict;
  const size_t t = mediansUs.size() - 1;  // the current run
  std::vector<double> logs;
  logs.reserve(mediansUs.size());
  for (double m : mediansUs) logs.push_back(std::log(std::max(m, 1.0)));

  // Where the stretches of the runs before this one began: the settings'
  // changes, and the change points within each settings' runs.
  std::vector<size_t> starts = {0};
  for (size_t i = 1; i < t; ++i)
    if (segment[i] != segment[i - 1]) starts.push_back(i);
  std::vector<ChangePoint>& points = verdict.changePoints;
  for (size_t s = 0; s < starts.size(); ++s) {
    size_t begin = starts[s], end = s + 1 < starts.size() ? starts[s + 1] : t;
    if (s > 0) points.push_back({begin, true, 0});
    std::vector<double> part(logs.begin() + static_cast<std::ptrdiff_t>(begin),
                             logs.begin() + static_cast<std::ptrdiff_t>(end));
    for (size_t at : changePoints(part, rule.minStretch, rule.changeAlpha))
      points.push_back({begin + at, false, 0});
  }
  for (size_t i = 0; i < points.size(); ++i) {
    size_t before = i > 0 ? points[i - 1].at : 0;
    size_t after = i + 1 < points.size() ? points[i + 1].at : t;
    std::vector<double> a(logs.begin() + static_cast<std::ptrdiff_t>(before),
                          logs.begin() + static_cast<std::ptrdiff_t>(points[i].at));
    std::vector<double> b(logs.begin() + static_cast<std::ptrdiff_t>(points[i].at),
                          logs.begin() + static_cast<std::ptrdiff_t>(after));
    if (!a.empty() && !b.empty()) points[i].percent = percent(median(b) - median(a));
  }
  size_t begin = points.empty() ? 0 : points.back().at;
  if (t > 0 && segment[t] != segment[t - 1]) {
    // New settings: the current run starts a stretch of its own.
    points.push_back({t, true, 0});
    begin = t;
  }

  // The runs at the end of the history that lie outside the band of the
  // stretch before them, all on one side: a change under way.
  size_t trailing = 0;
  int trailingSide = 0;
  for (size_t k = 1; t >= begin + rule.minStretch + k; ++k) {
    Band band = bandOf(logs, begin, t - k, rule);
    int s = side(band, logs[t - k]);
    if (s == 0 || (trailingSide != 0 && s != trailingSide)) break;
    bool all = true;
    for (size_t i = t - k + 1; i < t && all; ++i) all = side(band, logs[i]) == s;
    if (!all) break;
    trailing = k;
    trailingSide = s;
  }

  auto shiftOf = [&](const Band& band, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i <= to; ++i) sum += logs[i];
    double k = static_cast<double>(to - from + 1), n = static_cast<double>(band.spread.n);
    double shift = sum / k - band.spread.center;
    double half = band.quantile * band.spread.scale * std::sqrt(1 / k + 1 / n);
    verdict.percent = percent(shift);
    verdict.lowPercent = percent(shift - half);
    verdict.highPercent = percent(shift + half);
  };
  auto setInterval = [&](const Band& band, size_t from, size_t to) {
    verdict.judged = true;
    verdict.interval = {from, to, std::exp(band.spread.center), std::exp(band.low),
                        std::exp(band.high)};
    verdict.currentPercent = percent(logs[t] - band.spread.center);
  };

  if (trailing >= rule.confirmRuns) {
    // A change confirmed earlier: the runs since it are a stretch of their own.
    Band old = bandOf(logs, begin, t - trailing, rule);
    verdict.changed = true;
    verdict.changeSlower = trailingSide > 0;
    verdict.since = t - trailing;
    shiftOf(old, t - trailing, t - 1);
    begin = t - trailing;
  }
  verdict.stretchBegin = begin;
  verdict.stretchRuns = t - begin;
  if (t - begin < rule.minStretch) return verdict;  // learning

  size_t pending = trailing < rule.confirmRuns ? trailing : 0;
  Band band = bandOf(logs, begin, t - pending, rule);
  setInterval(band, begin, t - pending);
  int s = side(band, logs[t]);
  if (s == 0) {
    verdict.state = State::kPassed;
  } else if (pending + 1 >= rule.confirmRuns && (pending == 0 || s == trailingSide)) {
    verdict.state = s > 0 ? State::kSlower : State::kFaster;
    verdict.changed = true;
    verdict.changeSlower = s > 0;
    verdict.since = t - pending;
    shiftOf(band, t - pending, t);
  } else {
    verdict.state = State::kExcursion;
  }
  return verdict;
}

}  // namespace quenda::report::history
