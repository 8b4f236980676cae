/*
 * Turns duration limits and a baseline comparison into findings on the tests of a report model.
 * Limits are matched by test key, so thresholdsByKey has to rewrite workspace names before
 * applyTimingGates gets the list. The limit pass runs first and needs only each test's stats; the
 * baseline pass follows when a baseline was given, and both append to the same failures of a test.
 */
#include "report/model/timing_gates.h"

#include <unordered_map>

#include "report/text/escape.h"

namespace quenda::report {

std::vector<Threshold> thresholdsByKey(std::vector<Threshold> thresholds,
                                       const ReportModel& model) {
  // emplace keeps the first entry, so when two tests share a name, the name stands for the earlier
  // one in the model.
  std::unordered_map<std::string, const TestReport*> byKey, byName;
  for (const TestReport& t : model.tests) {
    byKey.emplace(t.key, &t);
    if (t.name) byName.emplace(*t.name, &t);
  }
  for (Threshold& threshold : thresholds) {
    // A key wins over a name: a text that is already some test's key is left alone even if another
    // test bears it as its name.
    if (!threshold.test || byKey.count(*threshold.test)) continue;
    if (auto it = byName.find(*threshold.test); it != byName.end()) threshold.test = it->second->key;
  }
  return thresholds;
}

void applyTimingGates(ReportModel& model, std::vector<Threshold> thresholds,
                      std::optional<BaselineRun> baseline,
                      const std::vector<TestDurations>& baselineDurations,
                      const CompareOptions& options) {
  model.thresholds = std::move(thresholds);
  for (TestReport& t : model.tests) {
    if (!t.stats) continue;
    t.breaches = checkThresholds(model.thresholds, t.key, *t.stats);
    // The finding names the figure and the limit; the test is its owner.
    std::string prefix = displayText(t.key) + ": ";
    for (const Breach& breach : t.breaches) {
      std::string message = describeBreach(breach);
      if (message.starts_with(prefix)) message.erase(0, prefix.size());
      t.failures.push_back({finding::kOverThreshold, message, std::nullopt, ""});
    }
  }
  if (!baseline) return;

  std::vector<TestDurations> current;
  current.reserve(model.tests.size());
  for (const TestReport& t : model.tests) {
    TestDurations d{t.key, {}, t.stats && t.stats->precise};
    d.micros.reserve(t.samples.size());
    for (const Sample& s : t.samples) d.micros.push_back(microsOf(s));
    d.phases = t.phases;
    current.push_back(std::move(d));
  }
  baseline->comparison = compareWithBaseline(current, baselineDurations, options);
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < model.tests.size(); ++i) index.emplace(model.tests[i].key, i);
  for (const Comparison& row : baseline->comparison.rows) {
    // A row's key must belong to a test of the model; at() throws for an unknown one.
    TestReport& t = model.tests[index.at(row.key)];
    t.baseline = row;
    std::string prefix = displayText(t.key) + ": ";
    auto add = [&](const char* kind, std::string message) {
      if (message.starts_with(prefix)) message.erase(0, prefix.size());
      t.failures.push_back({kind, message, std::nullopt, ""});
    };
    if (row.overSlowdown) add(finding::kSlowdown, describeSlowdown(row, *options.maxSlowdownPercent));
    // A gate that could not judge has not passed, unless the person allows it.
    if (row.inconclusive && !options.allowInconclusive)
      add(finding::kInconclusive, describeInconclusive(row, baseline->comparison));
  }
  // Moved last, because the loop above still reads its rows and options through `baseline`.
  model.baseline = std::move(baseline);
}

}  // namespace quenda::report
