// False alarms and power of the paired verdict on a machine whose speed
// drifts, against two separate runs compared with the rank test.
//
// Each trial simulates a page of 100 ms with 5% noise of its own on every
// fetch, and a drift: a factor on every fetch, shared by both sides, that
// moves by +-10% over the run (one slow sine wave with a random phase) or
// fast (a period of two pairs). The new side is unchanged or 5% slower.
//   separate:     the old run first, then the new run, Mann-Whitney U
//   unpaired:     interleaved in pairs, but the two sides' replays compared
//                 with Mann-Whitney U as if they were separate runs
//   paired:       interleaved, Wilcoxon signed-rank on ln(new/old), the order
//                 in each pair drawn at random (quenda --interleave)
//   paired ABAB:  the same with the order alternating (--order=alternate)
// Within a pair the second fetch comes a tenth of a pair's time later.
//
// Prints, per cell, how often the test is significant at 0.05 (two-sided:
// the false-alarm rate when nothing changed) and how often it calls the new
// side slower (the power for a 5% slowdown). Targets: false alarms of the
// paired test at most 0.05; its power for 5% with 20 pairs within 5 points
// of the same test without drift. Asserts nothing.
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "report/model/paired.h"
#include "report/stats/mann_whitney.h"
#include "report/stats/wilcoxon.h"

namespace {

using namespace quenda::report;

constexpr int kTrials = 20000;
constexpr double kAlpha = 0.05, kNoise = 0.05, kDrift = 0.10, kPi = 3.14159265358979323846;

enum class Drift { kNone, kSlow, kFast };
enum class Method { kSeparate, kUnpaired, kPaired, kPairedAlternate };

struct Outcome {
  bool significant = false, slower = false;
};

struct Simulation {
  std::mt19937_64 random{2026};
  std::normal_distribution<double> noise{0, kNoise};
  std::uniform_real_distribution<double> phase{0, 2 * kPi};

  // The drift factor at time t of the run, 0 to 1, with n pairs in it.
  static double drift(Drift kind, double t, double phi, size_t n) {
    switch (kind) {
      case Drift::kNone:
        return 1;
      case Drift::kSlow:
        return 1 + kDrift * std::sin(2 * kPi * t + phi);
      case Drift::kFast:
        return 1 + kDrift * std::sin(kPi * t * static_cast<double>(n) + phi);
    }
    return 1;
  }

  int64_t fetch(double base, double factor) {
    double value = base * factor * (1 + noise(random));
    return std::max<int64_t>(1, std::llround(value * 1000));  // microseconds
  }

  Outcome trial(size_t n, double slowdown, Drift kind, Method method) {
    double phi = phase(random);
    std::vector<int64_t> old, now;
    std::vector<double> d;
    const double slot = 1.0 / static_cast<double>(n);
    if (method == Method::kSeparate) {
      // n replays a side: the whole old run, then the whole new run.
      for (size_t i = 0; i < n; ++i) {
        double t = 0.5 * (static_cast<double>(i) + 0.5) * slot;
        old.push_back(fetch(100, drift(kind, t, phi, n)));
        now.push_back(fetch(100 * slowdown, drift(kind, t + 0.5, phi, n)));
      }
    } else {
      for (size_t i = 0; i < n; ++i) {
        double t = (static_cast<double>(i) + 0.25) * slot, later = t + 0.1 * slot;
        bool newFirst = method == Method::kPairedAlternate ? i % 2 == 1 : (random() & 1) != 0;
        int64_t o = fetch(100, drift(kind, newFirst ? later : t, phi, n));
        int64_t w = fetch(100 * slowdown, drift(kind, newFirst ? t : later, phi, n));
        old.push_back(o);
        now.push_back(w);
        d.push_back(std::log(static_cast<double>(w) / static_cast<double>(o)));
      }
    }
    Outcome outcome;
    if (method == Method::kSeparate || method == Method::kUnpaired) {
      MannWhitney test = mannWhitneyU(now, old);
      double mn = static_cast<double>(n) * static_cast<double>(n);
      outcome.significant = test.pValue < kAlpha;
      outcome.slower = outcome.significant && test.u > mn / 2;
      return outcome;
    }
    PairedTest test;
    for (size_t i = 0; i < n; ++i) {
      PairPoint p;
      p.micros = true;
      p.oldMs = static_cast<double>(old[i]) / 1000;
      p.newMs = static_cast<double>(now[i]) / 1000;
      test.points.push_back(p);
    }
    PairedOptions options;
    options.alpha = kAlpha;
    options.minShiftMs = 0;
    judgePairs(test, options);
    outcome.significant = test.significant;
    outcome.slower = test.verdict == PairedVerdict::kSlower;
    return outcome;
  }
};

const char* driftName(Drift kind) {
  return kind == Drift::kNone ? "none" : kind == Drift::kSlow ? "slow +-10%" : "fast +-10%";
}

const char* methodName(Method method) {
  switch (method) {
    case Method::kSeparate:
      return "separate runs, rank test";
    case Method::kUnpaired:
      return "interleaved, unpaired";
    case Method::kPaired:
      return "paired, random order";
    case Method::kPairedAlternate:
      return "paired, ABAB order";
  }
  return "";
}

}  // namespace

int main() {
  Simulation simulation;
  std::printf("%d trials a cell; 100 ms pages, 5%% noise per fetch, alpha %.2f\n", kTrials,
              kAlpha);
  std::printf("%-26s %-11s %5s  %16s  %16s\n", "method", "drift", "pairs",
              "false alarms", "power at +5%");
  double paired20[3] = {0, 0, 0};
  for (Method method :
       {Method::kSeparate, Method::kUnpaired, Method::kPaired, Method::kPairedAlternate})
    for (Drift kind : {Drift::kNone, Drift::kSlow, Drift::kFast})
      for (size_t n : {10, 20}) {
        int alarms = 0, found = 0;
        for (int i = 0; i < kTrials; ++i) {
          alarms += simulation.trial(n, 1.00, kind, method).significant;
          found += simulation.trial(n, 1.05, kind, method).slower;
        }
        double alarmRate = static_cast<double>(alarms) / kTrials;
        double power = static_cast<double>(found) / kTrials;
        if (method == Method::kPaired && n == 20) paired20[static_cast<int>(kind)] = power;
        std::printf("%-26s %-11s %5zu  %15.1f%%  %15.1f%%\n", methodName(method), driftName(kind),
                    n, 100 * alarmRate, 100 * power);
      }
  std::printf(
      "paired, random order, 20 pairs: power %.1f%% without drift, %.1f%% slow drift "
      "(%+.1f points), %.1f%% fast drift (%+.1f points); target: within 5 points\n",
      100 * paired20[0], 100 * paired20[1], 100 * (paired20[1] - paired20[0]), 100 * paired20[2],
      100 * (paired20[2] - paired20[0]));
  return 0;
}
