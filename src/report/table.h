// The per-test table that quenda-report prints on standard output.
#ifndef QUENDA_REPORT_TABLE_H_
#define QUENDA_REPORT_TABLE_H_

#include <string>
#include <vector>

#include "report/summary.h"

namespace quenda::report {

/// A header, one row per test (the key shown with displayText, padded to the
/// longest), "-" for the durations of a test without a replay, then a line
/// with the totals: "N tests, N replays, N failed lines".
std::string formatSummaryTable(const std::vector<TestSummary>& tests);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_TABLE_H_
