/*
 * Sorts indices rather than the p-values themselves, so each adjusted value is written back at its
 * input position.
 */
#include "report/stats/holm.h"

#include <algorithm>
#include <numeric>

namespace quenda::report {

std::vector<double> holmAdjusted(const std::vector<double>& pValues) {
  const size_t m = pValues.size();
  std::vector<size_t> order(m);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return pValues[a] < pValues[b]; });
  std::vector<double> adjusted(m);
  double running = 0;
  for (size_t i = 0; i < m; ++i) {
    // For 0.01, 0.04, 0.03 the sorted products are 0.03, 0.06, 0.04; the running maximum lifts the
    // last to 0.06.
    running = std::max(running, std::min(1.0, static_cast<double>(m - i) * pValues[order[i]]));
    adjusted[order[i]] = running;
  }
  return adjusted;
}

}  // namespace quenda::report
