// The self-contained HTML page of a play run: the summary table, the diff
// of every test whose replies differ and a duration chart per test.
#ifndef QUENDA_REPORT_HTML_PAGE_H_
#define QUENDA_REPORT_HTML_PAGE_H_

#include <optional>
#include <string>
#include <vector>

#include "report/line_diff.h"
#include "report/summary.h"

namespace quenda::report {

/// The reply comparison of one test, as far as its reply files were found.
struct ReplyDiff {
  std::string oldName, newName;  // the reply files, " (missing)" added when absent
  std::vector<Hunk> hunks;       // empty when the replies are equal
};

struct PageInput {
  std::string resultsFile, metricsFile;
  std::vector<TestSummary> tests;
  std::vector<std::optional<ReplyDiff>> diffs;  // one per test; none when not looked at
};

/// The whole page, with its styles inline and no reference to any other
/// file or address. Every text from the run files goes through displayText
/// and htmlEscape. Elements that a reader or a test looks for:
/// table#summary with one tr.test per test, section.test with its
/// svg.chart, and table.diff with tr.hunk, tr.ctx, tr.del and tr.add rows.
std::string renderHtmlPage(const PageInput& input);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_HTML_PAGE_H_
