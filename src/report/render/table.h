// What quenda-report prints on standard output: the per-test table, the
// per-user breakdown, and the notes and verdict under them.
#ifndef QUENDA_REPORT_RENDER_TABLE_H_
#define QUENDA_REPORT_RENDER_TABLE_H_

#include <string>

#include "report/model/report_model.h"

namespace quenda::report {

/// A header, one row per test (the key shown with displayText, padded to the
/// longest), "-" for the durations of a test without a replay, then a line
/// with the totals. "replays" shows "found/expected" when the workspace was
/// checked; "changed lines" is the headline figure of the replies' diff,
/// "results lines" the count of the results file's lines; "verdict" is
/// marked "*" for a test with likely dynamic content, which a note under
/// the table explains.
std::string formatSummaryTable(const ReportModel& model);

/// Per test with replay records, the median of each phase of its fetches
/// (stats/phases.h) and of their whole; empty when no test has any.
std::string formatPhaseTable(const ReportModel& model);

/// One row per test and user (and run directory, when there are several).
std::string formatPerUserTable(const ReportModel& model);

/// The notes on single tests (likely dynamic content, with the option that
/// would mask it), the missing replays, the verdict with its reasons and
/// what it did not check.
std::string formatVerdict(const ReportModel& model);

/// The history of runs (--history): its headline and a row per test, failing
/// tests first; empty without --history.
std::string formatHistory(const ReportModel& model);

/// The command-line form of a mask for one test: --ignore-for TEST REGEX,
/// quoted for a shell.
std::string ignoreForOption(const TestReport& test, const std::string& pattern);

/// The mask to suggest for a test whose replies vary: the option with its
/// first learned pattern, and whether --learn-masks would write more.
std::string maskHint(const TestReport& test);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_RENDER_TABLE_H_
