// What the views show of the history of runs (--history): a headline and one
// row per test, failing tests first, then warnings, then the rest in the
// model's order. The table, the Markdown and the page lay them out.
#ifndef QUENDA_REPORT_RENDER_HISTORY_ROWS_H_
#define QUENDA_REPORT_RENDER_HISTORY_ROWS_H_

#include <string>
#include <vector>

#include "report/model/history_gate.h"
#include "report/model/report_model.h"

namespace quenda::report {

struct HistoryRow {
  size_t test = 0;       // index into ReportModel::tests
  std::string key;       // shown escaped (displayText)
  std::string runs;      // the runs of the history it has a median in, this one included
  std::string stretch;   // "r3 to r9 (7 runs)", or "-"
  std::string interval;  // the prediction interval in ms, "99.0 to 102" or "-"
  std::string median;    // this run's median in ms
  std::string change;    // this run against the stretch's center, "+3%", or "-"
  std::string verdict;   // "passed", "learning (2 of 5 runs)", "slower since run r7: ..."
  bool failed = false, warning = false;
};

/// "History "ci" in history.db: run r8, the 8th of its history", or why the
/// history was not used.
std::string historyHeadline(const ReportModel& model);

/// A row for every test that was judged, failing ones first.
std::vector<HistoryRow> historyRows(const ReportModel& model);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_RENDER_HISTORY_ROWS_H_
