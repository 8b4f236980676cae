#include "report/summary.h"

#include <algorithm>
#include <unordered_map>

namespace quenda::report {

int64_t nearestRank(const std::vector<int64_t>& sorted, int percent) {
  size_t n = sorted.size();
  size_t rank = (static_cast<size_t>(percent) * n + 99) / 100;  // ceil(percent * n / 100)
  return sorted[std::clamp<size_t>(rank, 1, n) - 1];
}

DurationStats durationStats(const std::vector<Sample>& samples) {
  std::vector<int64_t> sorted;
  sorted.reserve(samples.size());
  for (const Sample& s : samples) sorted.push_back(s.duration);
  std::sort(sorted.begin(), sorted.end());
  return {sorted.front(), nearestRank(sorted, 50), nearestRank(sorted, 90), nearestRank(sorted, 99),
          sorted.back()};
}

std::vector<TestSummary> summarize(const std::vector<MetricsEntry>& metrics,
                                   const std::vector<ResultsEntry>& results) {
  std::vector<TestSummary> tests;
  std::unordered_map<std::string, size_t> index;
  auto testFor = [&](const std::string& key) -> TestSummary& {
    auto [it, inserted] = index.try_emplace(key, tests.size());
    if (inserted) tests.push_back(TestSummary{key, {}, 0, std::nullopt});
    return tests[it->second];
  };
  for (const MetricsEntry& m : metrics) testFor(m.key).samples.push_back({m.iteration, m.duration});
  for (const ResultsEntry& r : results) ++testFor(r.key).failedLines;
  for (TestSummary& t : tests)
    if (!t.samples.empty()) t.stats = durationStats(t.samples);
  return tests;
}

std::vector<std::string> metricsKeys(const std::vector<MetricsEntry>& metrics) {
  std::vector<std::string> keys;
  std::unordered_map<std::string, bool> seen;
  for (const MetricsEntry& m : metrics)
    if (seen.try_emplace(m.key, true).second) keys.push_back(m.key);
  return keys;
}

}  // namespace quenda::report
