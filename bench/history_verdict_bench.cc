// The verdict of a history on simulated CI histories: 60 runs of 20 replays
// of a page (median 100 ms, 5% spread within a run) with a step at run 40,
// on a quiet machine and on a shared one (a 3% machine factor a run, and 1
// run in 20 at +15%). Prints, per 100 histories, the false reds (a failing
// verdict before the step) and the share of steps of +5% and +10% found
// within 5 runs (a failing verdict at runs 40 to 44), for the rule
// quenda-report judges by, some others of its family, and the gates that
// compare each run with one other run: a fixed baseline (run 1) and the last
// run, by the Mann-Whitney U test at 0.01. Seeded: the same figures each run.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "report/history/verdict.h"
#include "report/stats/mann_whitney.h"

namespace {

using quenda::report::history::Rule;
using quenda::report::history::State;

constexpr int kRuns = 60, kReplays = 20, kStepRun = 40;  // the step's run, from 1
constexpr int kHistories = 1000;                         // reported per 100

using Run = std::vector<int64_t>;  // one run's durations in microseconds

// How the shared machine's factor of a run is drawn: a normal 3% spread of
// its logarithm, or uniform within +-3%.
bool gNormalMachine = true;

std::vector<Run> simulate(std::mt19937_64& rng, bool shared, double step) {
  std::normal_distribution<double> within(0, 0.05), machine(0, 0.03);
  std::uniform_real_distribution<double> uniform(-0.03, 0.03);
  std::bernoulli_distribution slowRun(1.0 / 20);
  std::vector<Run> runs(kRuns);
  for (int r = 0; r < kRuns; ++r) {
    double factor = r + 1 >= kStepRun ? 1 + step : 1;
    if (shared)
      factor *= (gNormalMachine ? std::exp(machine(rng)) : 1 + uniform(rng)) *
                (slowRun(rng) ? 1.15 : 1);
    for (int i = 0; i < kReplays; ++i)
      runs[r].push_back(static_cast<int64_t>(100000 * factor * std::exp(within(rng))));
  }
  return runs;
}

int64_t lowerMedian(Run run) {
  std::sort(run.begin(), run.end());
  return run[(run.size() - 1) / 2];
}

// Whether run r (from 0) is red under a gate.
using Gate = std::function<std::vector<bool>(const std::vector<Run>&)>;

std::vector<bool> againstRun(const std::vector<Run>& runs, bool fixed) {
  std::vector<bool> red(kRuns, false);
  for (int r = 1; r < kRuns; ++r) {
    const Run& base = fixed ? runs[0] : runs[r - 1];
    auto test = quenda::report::mannWhitneyU(runs[r], base);
    red[r] = test.pValue < 0.01 && lowerMedian(runs[r]) > lowerMedian(base);
  }
  return red;
}

std::vector<bool> byHistory(const std::vector<Run>& runs, const Rule& rule) {
  std::vector<bool> red(kRuns, false);
  std::vector<double> medians;
  std::vector<uint32_t> segment;
  for (int r = 0; r < kRuns; ++r) {
    medians.push_back(static_cast<double>(lowerMedian(runs[r])));
    segment.push_back(0);
    red[r] = quenda::report::history::judge(medians, segment, rule).state == State::kSlower;
  }
  return red;
}

struct Figures {
  double falseReds = 0, found5 = 0, found10 = 0;
};

Figures measure(const Gate& gate, bool shared) {
  Figures f;
  for (double step : {0.05, 0.10}) {
    std::mt19937_64 rng(shared ? 20270102 : 19700101);  // the same histories for every gate
    int found = 0, falseReds = 0;
    for (int h = 0; h < kHistories; ++h) {
      std::vector<bool> red = gate(simulate(rng, shared, step));
      for (int r = 0; r + 1 < kStepRun; ++r) falseReds += red[r];
      bool hit = false;
      for (int r = kStepRun - 1; r < kStepRun - 1 + 5; ++r) hit = hit || red[r];
      found += hit;
    }
    if (step == 0.05) {
      f.falseReds = 100.0 * falseReds / kHistories;
      f.found5 = 100.0 * found / kHistories;
    } else {
      f.found10 = 100.0 * found / kHistories;
    }
  }
  return f;
}

}  // namespace

int main() {
  struct Named {
    std::string name;
    Gate gate;
  };
  Rule chosen;
  auto variant = [&](auto change) {
    Rule r = chosen;
    change(r);
    return r;
  };
  using Spread = Rule::Spread;
  std::vector<std::pair<std::string, Rule>> rules = {
      {"history (quenda-report's rule)", chosen},
      {"  coverage 98%", variant([](Rule& r) { r.coverage = 0.98; })},
      {"  coverage 99.5%", variant([](Rule& r) { r.coverage = 0.995; })},
      {"  spread: MAD", variant([](Rule& r) { r.spread = Spread::kMad; })},
      {"  spread: MAD, coverage 98%", variant([](Rule& r) { r.spread = Spread::kMad; r.coverage = 0.98; })},
      {"  spread: deviation of every run", variant([](Rule& r) { r.spread = Spread::kDeviation; })},
      {"  window 20", variant([](Rule& r) { r.window = 20; })},
      {"  one run confirms", variant([](Rule& r) { r.confirmRuns = 1; })},
      {"  three runs confirm", variant([](Rule& r) { r.confirmRuns = 3; })},
      {"  change points at 0.01", variant([](Rule& r) { r.changeAlpha = 0.01; })},
  };
  std::vector<Named> gates = {
      {"fixed baseline (run 1), U test at 0.01", [](const auto& runs) { return againstRun(runs, true); }},
      {"last run, U test at 0.01", [](const auto& runs) { return againstRun(runs, false); }},
  };
  for (const auto& [name, rule] : rules)
    gates.push_back({name, [rule](const auto& runs) { return byHistory(runs, rule); }});

  for (bool normal : {false, true}) {
  gNormalMachine = normal;
  std::printf("\nThe shared machine's factor of a run: %s\n",
              normal ? "its logarithm normal, 3% spread" : "uniform within +-3%");
  std::printf("%d histories each of %d runs x %d replays, a step at run %d; per 100 histories\n",
              kHistories, kRuns, kReplays, kStepRun);
  std::printf("%-42s %27s   %27s\n", "", "quiet machine", "shared machine");
  std::printf("%-42s %9s %8s %8s   %9s %8s %8s\n", "gate", "false red", "+5% <=5", "+10% <=5",
              "false red", "+5% <=5", "+10% <=5");
  for (const Named& g : gates) {
    Figures quiet = measure(g.gate, false), shared = measure(g.gate, true);
    std::printf("%-42s %9.1f %7.1f%% %7.1f%%   %9.1f %7.1f%% %7.1f%%\n", g.name.c_str(),
                quiet.falseReds, quiet.found5, quiet.found10, shared.falseReds, shared.found5,
                shared.found10);
  }
  }
  std::printf("goals (shared): at most 12 false reds per 100 histories, +10%% found within 5 "
              "runs in at least 90%%\n");
  return 0;
}
