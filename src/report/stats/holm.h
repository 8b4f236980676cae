// Many tests compared at once: Holm's step-down adjustment of their p-values,
// so that the chance of any false alarm among all of them stays at alpha
// (the family-wise error rate) whatever their number and dependence. A gate
// fails the whole run on one slowdown, so the run's false-failure rate is
// the rate to hold; Holm holds it and is never less powerful than dividing
// alpha by the number of tests.
#ifndef QUENDA_REPORT_STATS_HOLM_H_
#define QUENDA_REPORT_STATS_HOLM_H_

#include <vector>

namespace quenda::report {

/// The Holm-adjusted p-values, in the order given: with the p-values sorted
/// ascending as p(1) <= ... <= p(m), the adjusted p(i) is the largest of
/// min(1, (m - j + 1) p(j)) for j up to i. A test is significant at alpha
/// when its adjusted p-value is below alpha.
std::vector<double> holmAdjusted(const std::vector<double>& pValues);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_STATS_HOLM_H_
