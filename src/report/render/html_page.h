// The self-contained HTML page of a report: the verdict first, then the
// summary table, a chart of every test's median, the comparison with a
// baseline run when there is one, and per test its findings, a small duration chart, the
// per-user figures and the diff of every run directory whose replies differ.
#ifndef QUENDA_REPORT_RENDER_HTML_PAGE_H_
#define QUENDA_REPORT_RENDER_HTML_PAGE_H_

#include <string>

#include "report/model/report_model.h"

namespace quenda::report {

/// The whole page, with its styles inline and no reference to any other
/// file or address. Every text from the run files goes through displayText
/// and htmlEscape. Elements that a reader or a test looks for:
/// section#verdict (class "passed" or "failed") with its h1, ul.reasons and
/// p.counts; table#summary with one tr.test per failing test (a figure over
/// its limit as td.over); details#passing with the passing tests, as
/// table#passing-tests up to 1,000 of them and as the lines of
/// pre#passing-lines beyond; section#medians with svg.median-chart; with a
/// baseline, section#baseline with table#baseline-table (tr.compared,
/// tr.slower); section.test with its
/// p.finding items, svg.chart, table.users, and table.diff with tr.hunk,
/// tr.ctx, tr.del and tr.add rows.
std::string renderHtmlPage(const ReportModel& model);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_RENDER_HTML_PAGE_H_
