// The timing gates of a report: duration limits (--max, --max-file) and the
// comparison with a baseline run (--baseline, --max-slowdown). Each limit a
// test is over and each slowdown beyond the allowed is a finding of the
// test, so that the verdict, the table, the page, JUnit and JSON all show it.
#ifndef QUENDA_REPORT_TIMING_GATES_H_
#define QUENDA_REPORT_TIMING_GATES_H_

#include <optional>
#include <vector>

#include "report/model/report_model.h"
#include "report/stats/baseline.h"
#include "report/stats/thresholds.h"

namespace quenda::report {

/// Checks every test that has durations against `thresholds` (which should
/// name only tests of the model; see thresholdsForOtherTests) and, with a
/// baseline, compares the tests' durations with `baselineDurations` under
/// `options`. Fills model.thresholds, model.baseline, each test's breaches
/// and comparison, and adds their findings.
void applyTimingGates(ReportModel& model, std::vector<Threshold> thresholds,
                      std::optional<BaselineRun> baseline,
                      const std::vector<TestDurations>& baselineDurations,
                      const CompareOptions& options);

/// The thresholds with a test given by its workspace name (as the masks
/// allow) rewritten to the test's key; others are left as they are.
std::vector<Threshold> thresholdsByKey(std::vector<Threshold> thresholds,
                                       const ReportModel& model);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_TIMING_GATES_H_
