// What the baseline comparison's verdict is worth, on synthetic samples drawn
// at a known spread (normal, in microseconds, as the replay records give
// them):
//   - power to detect a 5% slowdown of a 100 ms page, one test, against an
//     ideal two-sample t-test on the same samples (target: within 5 points
//     for 10, 20 and 50 replays a side), and the gate's own rate
//     (--max-slowdown 0, --min-shift-ms 1);
//   - false alarms on no change: one test (target at most alpha), and runs
//     of 200 tests with any false alarm (target at most alpha with Holm's
//     correction; about ten false alarms a run without it);
//   - an unchanged sub-millisecond page gated 20 times with --max-slowdown 20
//     (target: 0 failures), with the spans and with the whole ms alone;
//   - the detectable slowdown the table shows against the simulated power.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "report/stats/baseline.h"

namespace {

using quenda::report::BaselineComparison;
using quenda::report::compareWithBaseline;
using quenda::report::CompareOptions;
using quenda::report::TestDurations;

constexpr double kAlpha = 0.05;

// The regularized incomplete beta function I_x(a, b), by its continued
// fraction (modified Lentz), for the t distribution's tail.
double incompleteBeta(double a, double b, double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  if (x > (a + 1) / (a + b + 2)) return 1 - incompleteBeta(b, a, 1 - x);
  double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) +
                          b * std::log(1 - x)) /
                 a;
  double f = 1, c = 1, d = 0;
  for (int i = 0; i <= 400; ++i) {
    int m = i / 2;
    double numerator;
    if (i == 0)
      numerator = 1;
    else if (i % 2 == 0)
      numerator = (m * (b - m) * x) / ((a + 2 * m - 1) * (a + 2 * m));
    else
      numerator = -((a + m) * (a + b + m) * x) / ((a + 2 * m) * (a + 2 * m + 1));
    d = 1 + numerator * d;
    d = std::fabs(d) < 1e-300 ? 1e-300 : d;
    d = 1 / d;
    c = 1 + numerator / c;
    c = std::fabs(c) < 1e-300 ? 1e-300 : c;
    double cd = c * d;
    f *= cd;
    if (std::fabs(1 - cd) < 1e-12) break;
  }
  return front * (f - 1);
}

// Student's two-sample t-test, two-sided, equal variances: the ideal test
// for normal samples of equal spread.
double tTestP(const std::vector<int64_t>& x, const std::vector<int64_t>& y) {
  auto meanVar = [](const std::vector<int64_t>& v, double& mean, double& ss) {
    mean = 0;
    for (int64_t d : v) mean += static_cast<double>(d);
    mean /= static_cast<double>(v.size());
    ss = 0;
    for (int64_t d : v) ss += (static_cast<double>(d) - mean) * (static_cast<double>(d) - mean);
  };
  double mx, sx, my, sy;
  meanVar(x, mx, sx);
  meanVar(y, my, sy);
  double n = static_cast<double>(x.size()), m = static_cast<double>(y.size()), df = n + m - 2;
  double pooled = (sx + sy) / df;
  double t = (mx - my) / std::sqrt(pooled * (1 / n + 1 / m));
  return incompleteBeta(df / 2, 0.5, df / (df + t * t));
}

std::vector<int64_t> draw(std::mt19937_64& random, size_t n, double mean, double sd) {
  std::normal_distribution<double> normal(mean, sd);
  std::vector<int64_t> v;
  for (size_t i = 0; i < n; ++i) v.push_back(std::llround(normal(random)));
  return v;
}

const quenda::report::Comparison& one(const BaselineComparison& c) { return c.rows.at(0); }

void power() {
  std::printf("power to detect a 5%% slowdown of a 100 ms page (alpha %.2f, 2000 trials a cell):\n",
              kAlpha);
  std::printf("  spread  replays  t-test  rank test  gate  detectable (table, median)\n");
  std::mt19937_64 random(1);
  CompareOptions gate;
  gate.maxSlowdownPercent = 0;
  for (double spread : {0.05, 0.10}) {
    for (size_t n : {5, 10, 20, 50}) {
      constexpr int kTrials = 2000;
      int t = 0, rank = 0, gated = 0;
      std::vector<double> detectable;
      for (int trial = 0; trial < kTrials; ++trial) {
        std::vector<int64_t> before = draw(random, n, 100000, 100000 * spread);
        std::vector<int64_t> after = draw(random, n, 105000, 100000 * spread);
        t += tTestP(after, before) < kAlpha;
        BaselineComparison c = compareWithBaseline({{"t", after, true}}, {{"t", before, true}}, gate);
        rank += one(c).significant && one(c).shift.shift > 0;
        gated += one(c).overSlowdown;
        if (one(c).detectableUs) detectable.push_back(static_cast<double>(*one(c).detectableUs));
      }
      std::string figure = "none";
      if (detectable.size() > kTrials / 2) {
        std::nth_element(detectable.begin(), detectable.begin() + detectable.size() / 2,
                         detectable.end());
        char text[32];
        std::snprintf(text, sizeof text, "%.1f%%", detectable[detectable.size() / 2] / 1000);
        figure = text;
      }
      std::printf("  %5.0f%%  %7zu  %5.1f%%  %8.1f%%  %4.1f%%  %s\n", spread * 100, n,
                  100.0 * t / kTrials, 100.0 * rank / kTrials, 100.0 * gated / kTrials,
                  figure.c_str());
    }
  }
}

void falseAlarms() {
  std::mt19937_64 random(2);
  CompareOptions gate;
  gate.maxSlowdownPercent = 0;
  gate.minShiftMs = 0;
  constexpr int kSingle = 20000;
  int single = 0;
  for (int trial = 0; trial < kSingle; ++trial) {
    BaselineComparison c = compareWithBaseline({{"t", draw(random, 20, 100000, 5000), true}},
                                               {{"t", draw(random, 20, 100000, 5000), true}}, gate);
    single += one(c).significant;
  }
  std::printf("false alarms, no change, one test of 20 replays a side: %.2f%% of %d (alpha %.0f%%)\n",
              100.0 * single / kSingle, kSingle, kAlpha * 100);
  constexpr int kRuns = 300;
  constexpr size_t kTests = 200;
  int runsWithAlarm = 0;
  double raw = 0;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<TestDurations> before, after;
    for (size_t t = 0; t < kTests; ++t) {
      std::string key = "t" + std::to_string(t);
      before.push_back({key, draw(random, 20, 100000, 5000), true});
      after.push_back({key, draw(random, 20, 100000, 5000), true});
    }
    BaselineComparison c = compareWithBaseline(after, before, gate);
    int alarms = 0;
    for (const auto& row : c.rows) {
      alarms += row.significant;
      raw += row.test.pValue < kAlpha;
    }
    runsWithAlarm += alarms > 0;
  }
  std::printf(
      "false alarms, no change, 200 tests of 20 replays: %.2f%% of %d runs with any (Holm, "
      "family rate %.0f%%); %.1f a run unadjusted\n",
      100.0 * runsWithAlarm / kRuns, kRuns, kAlpha * 100, raw / kRuns);
}

// An unchanged page of about a millisecond, as a static page on a
// fast site: each run's level drifts by a few percent (runs minutes apart),
// its spans spread by 10% around it, so the whole ms (truncated, as the
// metrics file holds them) are 0 or 1 in shares that move from run to run.
std::vector<int64_t> subMillisecond(std::mt19937_64& random, bool wholeMs, double level = 1000) {
  std::normal_distribution<double> drift(0, 0.05);
  std::lognormal_distribution<double> spans(std::log(level * (1 + drift(random))), 0.10);
  std::vector<int64_t> v;
  for (int i = 0; i < 20; ++i) {
    int64_t us = std::llround(spans(random));
    v.push_back(wholeMs ? us / 1000 * 1000 : us);
  }
  return v;
}

void subMillisecondGate() {
  std::mt19937_64 random(3);
  for (bool wholeMs : {false, true}) {
    for (double minShift : {1.0, 0.0}) {
      CompareOptions gate;
      gate.maxSlowdownPercent = 20;
      gate.minShiftMs = minShift;
      int failed = 0, inconclusive = 0;
      for (int run = 0; run < 20; ++run) {
        BaselineComparison c =
            compareWithBaseline({{"t", subMillisecond(random, wholeMs), !wholeMs}},
                                {{"t", subMillisecond(random, wholeMs), !wholeMs}}, gate);
        failed += one(c).overSlowdown;
        inconclusive += one(c).inconclusive;
      }
      std::printf(
          "unchanged 1 ms page, 20 replays a side, gated 20 times (--max-slowdown 20 "
          "--min-shift-ms %g), %s: %d failures, %d inconclusive\n",
          minShift, wholeMs ? "whole ms alone" : "microsecond spans", failed, inconclusive);
    }
  }
  // A whole unchanged site of 55 such pages, 0.3 to 1.8 ms each.
  for (bool wholeMs : {false, true}) {
    for (double minShift : {1.0, 0.0}) {
      CompareOptions gate;
      gate.maxSlowdownPercent = 20;
      gate.minShiftMs = minShift;
      int failedRuns = 0, slower = 0, inconclusive = 0;
      for (int run = 0; run < 20; ++run) {
        std::vector<TestDurations> before, after;
        for (int page = 0; page < 55; ++page) {
          double us = 300 + 1500.0 * page / 54;
          std::string key = "p" + std::to_string(page);
          before.push_back({key, subMillisecond(random, wholeMs, us), !wholeMs});
          after.push_back({key, subMillisecond(random, wholeMs, us), !wholeMs});
        }
        BaselineComparison c = compareWithBaseline(after, before, gate);
        bool failed = false;
        for (const auto& row : c.rows) {
          failed = failed || row.overSlowdown || row.inconclusive;
          slower += row.overSlowdown;
          inconclusive += row.inconclusive;
        }
        failedRuns += failed;
      }
      std::printf(
          "unchanged site of 55 pages of 0.3-1.8 ms, gated 20 times (--max-slowdown 20 "
          "--min-shift-ms %g), %s: %d runs failed (%d slower, %d inconclusive)\n",
          minShift, wholeMs ? "whole ms alone" : "microsecond spans", failedRuns, slower,
          inconclusive);
    }
  }
}

}  // namespace

int main() {
  power();
  falseAlarms();
  subMillisecondGate();
  return 0;
}
