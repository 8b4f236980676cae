/*
 * Renders a report model as one HTML page, built by appending to a single string. renderHtmlPage
 * writes the head with the style inside it, then calls one append function per section, from the
 * verdict down to the details of the failing tests. Sections without data add nothing or just a
 * note. The number of passing tests decides how much is drawn, and the helpers share two limits
 * for that. Text from the model is escaped where it is put into the markup, since the cell helper
 * inserts its content as it stands.
 */
#include "report/render/html_page.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "report/render/chart.h"
#include "report/render/history_rows.h"
#include "report/render/trend_chart.h"
#include "report/text/escape.h"
#include "report/render/median_chart.h"
#include "report/model/paired.h"
#include "report/render/paired_chart.h"
#include "report/render/table.h"
#include "report/text/utc_time.h"

namespace quenda::report {
namespace {

// Up to this many passing tests, their table is open when the page opens.
constexpr size_t kOpenPassingRows = 100;
// Up to this many, the passing tests are rows of a table; past it, lines of
// aligned text in one block. Even closed, a table of 10,000 rows costs a
// browser about a second to parse (eleven elements a row); the same figures
// as text cost next to nothing.
constexpr size_t kPassingTableRows = 1000;

// section.test: a browser lays out and paints a test's details (its chart of
// a hundred dots, its diff) only once they come near the screen, keeping
// their size once it knows it; anchors and find in page still reach them.

constexpr const char* kStyle = R"(
body { font-family: sans-serif; margin: 1.5em; color: #222; max-width: 80em; }
h1 { font-size: 1.5em; margin: 0 0 0.3em; }
h2 { font-size: 1.1em; margin-top: 1.8em; font-family: monospace; overflow-wrap: anywhere; }
h3 { font-size: 1em; }
section#verdict { border: 2px solid; border-radius: 6px; padding: 0.8em 1.2em; margin-bottom: 1.5em; }
section#verdict.passed { border-color: #393; background: #efe; }
section#verdict.passed h1 { color: #262; }
section#verdict.failed { border-color: #c33; background: #fee; }
section#verdict.failed h1 { color: #a22; }
section#verdict ul { margin: 0.3em 0; }
p.sources, p.note { color: #555; font-size: 0.9em; margin: 0.3em 0; }
table { border-collapse: collapse; }
table#summary th, table#summary td, table#passing-tests th, table#passing-tests td, table.users th, table.users td { border: 1px solid #bbb; padding: 0.25em 0.6em; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
td.key { font-family: monospace; overflow-wrap: break-word; }
tr.failed td.verdict { background: #fdd; font-weight: bold; }
td.changed.some { background: #fdd; font-weight: bold; }
td.verdict { text-align: center; }
td.verdict span.dynamic { font-size: 0.8em; font-weight: normal; color: #850; }
p.finding { margin: 0.3em 0; }
p.finding.failed { color: #a22; font-weight: bold; }
p.finding.dynamic { color: #850; }
code { background: #f3f3f3; padding: 0 0.2em; }
table.diff { font-family: monospace; font-size: 0.9em; width: 100%; table-layout: fixed; }
table.diff col.num { width: 4.5em; }
table.diff td { padding: 0 0.5em; white-space: pre-wrap; overflow-wrap: anywhere; word-break: break-all; vertical-align: top; }
table.diff td.num { color: #888; text-align: right; user-select: none; }
table.diff tr.hunk td { background: #eef; color: #447; }
table.diff tr.del td.text { background: #fdd; }
table.diff tr.add td.text { background: #dfd; }
table.diff tr.chg td.text { background: #ffd; }
p.same { color: #363; }
details#passing { margin: 0.5em 0; }
details#passing summary { cursor: pointer; color: #262; }
pre#passing-lines { font-size: 0.9em; margin: 0.5em 0; overflow-x: auto; }
section.test { content-visibility: auto; contain-intrinsic-size: auto 30em; }
svg.chart { display: block; margin: 0.5em 0; }
svg.chart .axis { fill: none; stroke: #888; }
svg.chart .grid { fill: none; stroke: #eee; }
svg.chart .tick { fill: none; stroke: #888; }
svg.chart .durations { fill: none; stroke-width: 1.5; }
svg.chart .series-0 { stroke: #36c; fill: #36c; }
svg.chart .series-1 { stroke: #c63; fill: #c63; }
svg.chart .series-2 { stroke: #393; fill: #393; }
svg.chart .series-3 { stroke: #939; fill: #939; }
svg.chart .series-4 { stroke: #888; fill: #888; }
svg.chart polyline.durations { fill: none; }
svg.chart text { font-size: 10px; fill: #555; font-family: sans-serif; }
h2.part { font-family: sans-serif; }
td.over { background: #fdd; font-weight: bold; }
table#baseline-table th, table#baseline-table td { border: 1px solid #bbb; padding: 0.25em 0.6em; }
table#baseline-table tr.slower td { background: #fdd; }
table#paired-table th, table#paired-table td { border: 1px solid #bbb; padding: 0.25em 0.6em; }
table#paired-table tr.slower td, table#paired-table tr.changed td { background: #fdd; }
table#paired-table tr.inconclusive td { background: #ffd; }
pre.paired-diff { background: #f6f6f6; padding: 0.5em; overflow-x: auto; }
table#baseline-table td.change.same { color: #888; }
svg.median-chart { display: block; margin: 0.5em 0; }
svg.median-chart text { fill: #333; font-family: sans-serif; }
table#history-table th, table#history-table td { border: 1px solid #bbb; padding: 0.25em 0.6em; }
table#history-table tr.failed td { background: #fdd; }
table#history-table tr.warning td { background: #ffd; }
div.trends { display: flex; flex-wrap: wrap; gap: 0.5em 1.5em; }
figure.trend { margin: 0.5em 0; }
figure.trend figcaption { font-family: monospace; font-size: 0.9em; overflow-wrap: anywhere; max-width: 420px; }
figure.trend.failed figcaption { color: #a22; font-weight: bold; }
svg.trend { display: block; }
svg.trend .axis, svg.trend .tick { fill: none; stroke: #888; }
svg.trend .grid { fill: none; stroke: #eee; }
svg.trend text { font-size: 10px; fill: #555; font-family: sans-serif; stroke: none; }
svg.trend .stretch-0 { fill: #f4f6fa; }
svg.trend .stretch-1 { fill: #e8ecf4; }
svg.trend .interval { fill: #9c9; fill-opacity: 0.35; }
svg.trend .change-point { stroke: #c63; stroke-dasharray: 4 3; }
svg.trend .change-point.settings { stroke: #888; }
svg.trend .change-point.confirmed { stroke: #c33; stroke-dasharray: none; stroke-width: 1.5; }
svg.trend polyline.medians { fill: none; stroke: #36c; stroke-width: 1.5; }
svg.trend circle.run { fill: #36c; }
svg.trend circle.current { fill: #fff; stroke: #c33; stroke-width: 2.5; }
)";

// Up to this many tests get a trend chart on the page, failing ones first;
// the JSON summary has every test's stretch and change points.
constexpr size_t kTrendCharts = 100;

// Both steps are needed, in this order: displayText makes raw bytes showable, and htmlEscape then
// keeps the result from being read as markup.
std::string escaped(const std::string& bytes) { return htmlEscape(displayText(bytes)); }

// Neither argument is escaped here, so that content may hold tags such as a link or a <br>; a
// caller with plain text has to escape it first.
std::string cell(const std::string& cls, const std::string& content) {
  return "<td class=\"" + cls + "\">" + content + "</td>";
}

// Zero stands for "no such line on this side" and gives an empty cell; real line numbers start at
// 1.
std::string lineNumber(size_t n) { return n ? std::to_string(n) : ""; }

// Adds exactly five cells in either case, min to max, because the table headers have five duration
// columns; a test without durations gets dashes so that the cells after it stay in their columns.
void appendStats(std::string& html, const std::optional<DurationStats>& stats) {
  if (!stats) {
    for (int k = 0; k < 5; ++k) html += cell("n", "-");
    return;
  }
  for (const std::string& v : statsTexts(*stats)) html += cell("n", v);
}

// The table's figures, each one over its limit marked, with the limit as tooltip.
void appendStats(std::string& html, const std::optional<DurationStats>& stats,
                 const std::vector<Breach>& breaches) {
  // With nothing to mark, the plain overload above writes the same five cells.
  if (!stats || breaches.empty()) return appendStats(html, stats);
  // The loop below pairs texts with stats by position alone, so its list of stats has to keep the
  // order in which statsTexts returns them: min, median, p90, p99, max.
  std::array<std::string, 5> texts = statsTexts(*stats);
  size_t column = 0;
  for (Stat stat : {Stat::Min, Stat::Median, Stat::P90, Stat::P99, Stat::Max}) {
    // Takes the first breach of this stat, so the tooltip names one limit and its origin even if
    // several limits on the same figure were exceeded.
    auto breach = std::find_if(breaches.begin(), breaches.end(),
                               [&](const Breach& b) { return b.stat == stat; });
    std::string value = texts[column++];
    if (breach == breaches.end())
      html += cell("n", value);
    else
      html += "<td class=\"n over\" title=\"over the limit of " + std::to_string(breach->limit) +
              " ms (" + escaped(breach->origin) + ")\">" + value + "</td>";
  }
}

// Counts anew on each call. The summary, the medians, the phases and the closing note all take
// their number from here, so they agree on how many tests passed.
size_t passingCount(const ReportModel& model) {
  return static_cast<size_t>(std::count_if(model.tests.begin(), model.tests.end(),
                                           [](const TestReport& t) { return t.passed(); }));
}

void appendMedianChart(std::string& html, const ReportModel& model) {
  // Past as many as the open table of the passing tests holds, the passing
  // tests' medians stay in that table: a bar for each of thousands of tests
  // tells nothing, and the browser takes seconds to draw them.
  const bool withPassing = passingCount(model) <= kOpenPassingRows;
  // One bar per test with durations. With 100 passing tests they are drawn too; with 101 just the
  // failing ones are, and the heading changes from "per test" to "per failing test".
  std::vector<MedianBar> bars;
  for (const TestReport& t : model.tests) {
    if (!t.stats || (t.passed() && !withPassing)) continue;
    // Bars are in milliseconds throughout. Precise stats keep their fraction, so 1234 us becomes
    // 1.234; the others have a median in whole milliseconds that is used directly.
    MedianBar bar{t.key,
                  t.stats->precise ? static_cast<double>(t.stats->medianUs) / 1000
                                   : static_cast<double>(t.stats->median),
                  std::nullopt, std::nullopt};
    // The limit is already in milliseconds and needs no division, unlike the baseline's median
    // below, which is held in microseconds.
    if (std::optional<int64_t> limit = limitFor(model.thresholds, t.key, Stat::Median))
      bar.limit = static_cast<double>(*limit);
    if (t.baseline) bar.baselineMedian = static_cast<double>(t.baseline->baselineMedianUs) / 1000;
    bars.push_back(std::move(bar));
  }
  // No section, not even a heading, when no test qualified, for example when many tests passed and
  // none failed.
  if (bars.empty()) return;
  html += "<section id=\"medians\">\n<h2 class=\"part\">Median duration per " +
          std::string(withPassing ? "test" : "failing test") + "</h2>\n" + medianChartSvg(bars) +
          "\n</section>\n";
}

// Escapes each key itself, so callers insert the result without escaping it again.
std::string keyList(const std::vector<std::string>& keys) {
  std::string text;
  for (const std::string& key : keys) text += (text.empty() ? "" : ", ") + escaped(key);
  return text;
}

// Writes the comparison that applyTimingGates left in the model: a note on the method, the table,
// then the tests that one side lacks. It computes no statistics, and comparisonCells supplies the
// texts of the figures.
void appendBaseline(std::string& html, const ReportModel& model) {
  if (!model.baseline) return;
  const BaselineRun& b = *model.baseline;
  const CompareOptions& o = b.comparison.options;
  char alpha[32];
  // %g drops trailing zeros, so that 0.05 reads "0.05" and not "0.050000" as std::to_string would
  // give.
  std::snprintf(alpha, sizeof alpha, "%g", o.alpha);
  // The metrics files are listed in brackets after the source, unless the source is itself the one
  // file read, whose name would then stand there twice.
  html += "<section id=\"baseline\">\n<h2 class=\"part\">Against the baseline</h2>\n"
          "<p class=\"note\">Baseline " + escaped(b.source) +
          (b.metricsFiles.size() == 1 && b.metricsFiles[0] == b.source
               ? std::string()
               : " (" + keyList(b.metricsFiles) + ")") +
          ". Two-sided Mann-Whitney U test, its p-values adjusted over the compared tests by "
          "Holm&rsquo;s method; a change with an adjusted p &ge; " + alpha +
          " is shown as ~. Detectable: the smallest slowdown these replays find with 80% power "
          "at their spread. Shift: the Hodges-Lehmann estimate of this run minus the baseline, "
          "with its 95% interval.";
  // The gate's rule is told only when a slowdown limit was set; without one the table informs and
  // *o.maxSlowdownPercent would have no value to read.
  if (o.maxSlowdownPercent) {
    char percent[32];
    std::snprintf(percent, sizeof percent, "%g", *o.maxSlowdownPercent);
    char shift[32];
    std::snprintf(shift, sizeof shift, "%g", o.minShiftMs);
    // The ending follows the same option that applyTimingGates checks before it adds an
    // inconclusive finding, so the text and the verdict match.
    html += std::string(" A significant slowdown of the median by more than ") + percent +
            "% and a shift of at least " + shift +
            " ms fails the test; a test whose replays cannot tell is inconclusive" +
            (o.allowInconclusive ? " (allowed)." : " and fails too.");
  }
  html += "</p>\n";
  // The tables may share no test at all; then the lists further down still say which tests each
  // side has alone.
  if (!b.comparison.rows.empty()) {
    html +=
        "<table id=\"baseline-table\">\n<thead><tr><th>test</th><th>baseline median ms</th>"
        "<th>median ms</th><th>change</th><th>shift ms</th><th>95% interval</th><th>p</th>"
        "<th>Holm p</th><th>method</th><th>detectable ms</th>"
        "<th>replays (baseline, this run)</th><th>phase moved ms</th></tr></thead>\n<tbody>\n";
    for (const Comparison& row : b.comparison.rows) {
      ComparisonCells cells = comparisonCells(row);
      // The leading spaces matter: the words are joined to "compared" to form a list of classes,
      // which the style rules pick up.
      html += std::string("<tr class=\"compared") + (row.overSlowdown ? " slower" : "") +
              (row.inconclusive ? " inconclusive" : "") + "\">";
      // Twelve cells, in the order of the twelve headers above; add or move a column in both
      // places. A change that is not significant also gets the class "same", which the style shows
      // in grey.
      html += cell("key", escaped(row.key)) + cell("n", cells.baselineMedian) +
              cell("n", cells.median) +
              cell(row.significant ? "n change" : "n change same", htmlEscape(cells.change)) +
              cell("n", htmlEscape(cells.shift)) + cell("n", htmlEscape(cells.interval)) +
              cell("n", htmlEscape(cells.pValue)) + cell("n", htmlEscape(cells.pAdjusted)) +
              cell("method", pValueMethodName(row.test.method)) +
              cell("n", htmlEscape(cells.detectable)) +
              cell("n", std::to_string(row.baselineReplays) + ", " +
                            std::to_string(row.currentReplays)) +
              cell("phase", htmlEscape(cells.moved.empty() ? "-" : cells.moved));
      html += "</tr>\n";
    }
    html += "</tbody>\n</table>\n";
  }
  if (!b.comparison.onlyInBaseline.empty())
    html += "<p class=\"note only-baseline\">Only in the baseline: " +
            keyList(b.comparison.onlyInBaseline) + "</p>\n";
  if (!b.comparison.onlyInCurrent.empty())
    html += "<p class=\"note only-current\">Only in this run: " +
            keyList(b.comparison.onlyInCurrent) + "</p>\n";
  html += "</section>\n";
}

// Shows a paired run, new against old: first one table of the tests, then for each test its chart
// and diff. The figures come ready from the model, and pairedCells words them.
void appendPaired(std::string& html, const ReportModel& model) {
  if (!model.paired) return;
  const PairedRun& p = *model.paired;
  char alpha[32];
  std::snprintf(alpha, sizeof alpha, "%g", p.options.alpha);
  html += "<section id=\"paired\">\n<h2 class=\"part\">New against old, pair by pair</h2>\n"
          "<p class=\"note\">" + escaped(p.newArg) + " against " + escaped(p.oldArg) +
          ", each pair fetched back to back. Two-sided Wilcoxon signed-rank test of ln(new/old) "
          "at " + alpha + "; shift: the Hodges-Lehmann estimate, as a percentage, with its 95% "
          "interval.</p>\n";
  html += "<table id=\"paired-table\">\n<thead><tr><th>test</th><th>pairs</th><th>old median ms"
          "</th><th>new median ms</th><th>shift</th><th>95% interval</th><th>p</th><th>method</th>"
          "<th>changed lines</th><th>verdict</th></tr></thead>\n<tbody>\n";
  // One decimal below 10 ms, none from there on: 4.26 reads "4.3" and 42.6 reads "43". The choice
  // looks at the value before rounding, so 9.96 reads "10.0".
  auto ms = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, v < 10 ? "%.1f" : "%.0f", v);
    return std::string(text);
  };
  for (const PairedTest& t : p.tests) {
    PairedCells cells = pairedCells(t);
    // One class at most, the most serious first: a test that is slower and also has changed lines
    // is marked as slower, and its count of changed lines still shows in its own cell.
    std::string cls = t.verdict == PairedVerdict::kSlower         ? " slower"
                      : t.verdict == PairedVerdict::kInconclusive ? " inconclusive"
                      : t.changedLines                            ? " changed"
                                                                  : "";
    // Ten cells that have to follow the order of the ten headers above.
    html += "<tr class=\"pair-test" + cls + "\">" + cell("key", escaped(t.name)) +
            cell("n", std::to_string(t.points.size())) + cell("n", ms(t.oldMedianMs)) +
            cell("n", ms(t.newMedianMs)) + cell("n shift", htmlEscape(cells.shift)) +
            cell("n", htmlEscape(cells.interval)) + cell("n", htmlEscape(cells.pValue)) +
            cell("method", pValueMethodName(t.test.method)) +
            cell("n", std::to_string(t.changedLines)) + cell("verdict", htmlEscape(cells.verdict)) +
            "</tr>\n";
  }
  html += "</tbody>\n</table>\n";
  if (!p.onlyInOld.empty())
    html += "<p class=\"note only-old\">Skipped, in the old workspace only: " +
            keyList(p.onlyInOld) + "</p>\n";
  if (!p.onlyInNew.empty())
    html += "<p class=\"note only-new\">Skipped, in the new workspace only: " +
            keyList(p.onlyInNew) + "</p>\n";
  // A second pass over the tests, because the table has to be complete before headings and charts
  // can follow it.
  for (const PairedTest& t : p.tests) {
    html += "<h3>" + escaped(t.name) + "</h3>\n";
    if (!t.why.empty()) html += "<p class=\"note why\">" + escaped(t.why) + "</p>\n";
    html += pairedChartSvg(t) + "\n";
    // Both are checked, since a count of changed lines does not by itself bring a diff to show.
    // The unified diff is formatted first and escaped as a whole, which keeps its line breaks for
    // the <pre>.
    if (t.changedLines && t.diff)
      html += "<pre class=\"paired-diff\">" +
              htmlEscape(formatUnifiedDiff(t.diff->hunks, t.diff->oldName, t.diff->newName)) +
              "</pre>\n";
  }
  html += "</section>\n";
}

// The expected number means something only if the run was checked for completeness: 9 of 10
// replays read "9 of 10" when checked and "9" otherwise.
std::string replaysText(size_t found, uint64_t expected, bool checked) {
  return checked ? std::to_string(found) + " of " + std::to_string(expected)
                 : std::to_string(found);
}

// Lays a diff out as a table of three columns: old line number, new line number, text. An empty
// list of hunks means equal replies and gives a sentence instead; a test without any diff must not
// come here, which appendTestSection sees to.
void appendDiff(std::string& html, const ReplyDiff& diff) {
  if (diff.hunks.empty()) {
    html += "<p class=\"same\">The last actual reply equals the expected reply.</p>\n";
    return;
  }
  // The style fixes the table layout, so the widths come from these <col> elements and not from
  // the text; long reply lines then wrap in the third column instead of squeezing the numbers.
  html +=
      "<table class=\"diff\">\n<colgroup><col class=\"num\"><col class=\"num\"><col></colgroup>\n"
      "<tr class=\"files\"><td class=\"num\"></td><td class=\"num\"></td>"
      "<td class=\"text\">--- " +
      escaped(diff.oldName) + (diff.json ? " (as JSON)" : "") + "<br>+++ " + escaped(diff.newName) +
      (diff.json ? " (as JSON)" : "") + "</td></tr>\n";
  for (const Hunk& hunk : diff.hunks) {
    html += "<tr class=\"hunk\"><td class=\"num\"></td><td class=\"num\"></td><td class=\"text\">" +
            hunkHeader(hunk) + "</td></tr>\n";
    for (const DiffLine& line : hunk.lines) {
      // The class names are those of the row colors in kStyle; "ctx" has no rule there, so
      // unchanged lines stay plain. A rename has to be made in both places.
      const char* cls = line.kind == DiffKind::kAdded     ? "add"
                        : line.kind == DiffKind::kDeleted ? "del"
                        : line.kind == DiffKind::kChanged ? "chg"
                                                          : "ctx";
      // The mark carries the kind of line in text as well, so that it does not depend on color. A
      // space for unchanged lines keeps the texts aligned under each other.
      const char* mark = line.kind == DiffKind::kAdded     ? "+"
                         : line.kind == DiffKind::kDeleted ? "-"
                         : line.kind == DiffKind::kChanged ? "!"
                                                           : " ";
      // Only the line itself is escaped; none of the four marks is special in HTML. A line that is
      // missing on one side has number 0 and so an empty number cell.
      html += std::string("<tr class=\"") + cls + "\">" + cell("num", lineNumber(line.oldNumber)) +
              cell("num", lineNumber(line.newNumber)) + cell("text", mark + escaped(line.text)) +
              "</tr>\n";
    }
  }
  html += "</table>\n";
}

// Writes the box at the top of the page: the verdict with its reasons, the totals over the tests,
// the notes, and last where the figures came from.
void appendVerdict(std::string& html, const ReportModel& model) {
  // Asked once, so that the box's color class and its heading cannot differ.
  bool passed = model.passed();
  html += std::string("<section id=\"verdict\" class=\"") + (passed ? "passed" : "failed") +
          "\">\n<h1>" + (passed ? "Passed" : "Failed") + "</h1>\n<ul class=\"reasons\">\n";
  for (const std::string& reason : model.verdictReasons())
    html += "<li>" + htmlEscape(reason) + "</li>\n";
  html += "</ul>\n";

  // Totals over all tests, passing ones included, as the lines counted in the summary rows.
  size_t changed = 0, results = 0;
  for (const TestReport& t : model.tests) {
    changed += t.changedLines();
    results += t.resultsLines();
  }
  const Completeness& c = model.completeness;
  // A checked run reads like "18 of 20 replays expected", an unchecked one just gives the replays
  // found.
  html += "<p class=\"counts\">" + plural(model.tests.size(), "test", "tests") + ", " +
          (c.checked ? std::to_string(model.replays()) + " of " +
                           plural(c.expectedReplays, "replay", "replays") + " expected"
                     : plural(model.replays(), "replay", "replays")) +
          ", " + plural(changed, "changed line", "changed lines") + ", " +
          plural(results, "results line", "results lines") + "</p>\n";
  for (const std::string& note : model.verdictNotes())
    html += "<p class=\"note\">Note: " + htmlEscape(note) + "</p>\n";

  // The latest time of writing among the run directories; a run without one is passed over, and if
  // none has one the sentence is left out below.
  std::optional<std::chrono::system_clock::time_point> newest;
  for (const RunDir& run : model.runs)
    if (run.written && (!newest || *run.written > *newest)) newest = run.written;
  std::string files;
  for (const RunDir& run : model.runs) {
    files += (files.empty() ? "" : ", ") + escaped(run.resultsFile);
  }
  // Each user's file is put in with a comma before it, which counts on a results file standing
  // first in the list.
  for (const UserRun& user : model.users) files += ", " + escaped(user.file);
  html += "<p class=\"sources\">";
  if (newest) html += "Run files last written " + utcTime(*newest, "%Y-%m-%d %H:%M:%S UTC") + ". ";
  html += "From " + files + ".";
  // Without a given number of iterations the expected replays rest on the most found in the
  // metrics, and the text says so, since a run cut short for all users would look complete.
  if (c.checked)
    html += " Workspace " + escaped(c.workspaceFile) + ", " +
            plural(static_cast<uint64_t>(c.iterations), "iteration", "iterations") +
            (c.iterationsGiven ? "" : " (the most found in the metrics)") + ".";
  // A mask bound to one test names it; one without a test is listed by its pattern alone.
  if (!model.masks.empty()) {
    html += " Masks:";
    for (const auto& mask : model.masks.all())
      html += " <code>" + htmlEscape(patternText(mask->pattern)) + "</code>" +
              (mask->test ? " (for " + escaped(*mask->test) + ")" : "");
    html += ".";
  }
  html += "</p>\n</section>\n";
}

// A test's findings: each failure (with the failed replays or changed
// headers), the comparison with the baseline, dynamic content and masks.
void appendFindings(std::string& html, const ReportModel& model, const TestReport& t) {
  // Run labels are shown only if there is more than one run to tell apart; the other parts of a
  // test's section follow the same rule.
  bool severalRuns = model.runs.size() > 1;
  // f.run is optional: the findings of applyTimingGates carry none, since they judge the test over
  // its pooled samples, and so show without a label even when there are several runs.
  for (const Finding& f : t.failures) {
    html += "<p class=\"finding failed\">" +
            (f.run && severalRuns ? escaped(model.runs[*f.run].label) + ": " : "") +
            htmlEscape(f.message) + "</p>\n";
    // Each failed replay with its reason, each changed header.
    if (f.kind == finding::kRequestErrors || f.kind == finding::kHeaderChanged ||
        f.kind == finding::kStatusChanged)
      html += "<pre class=\"finding-detail\">" + htmlEscape(f.detail) + "</pre>\n";
  }
  // The comparison is shown for any failing test that has one, whether or not the baseline is why
  // it failed. The cells repeat the test's row in the baseline table, since both come from
  // comparisonCells.
  if (t.baseline) {
    const Comparison& c = *t.baseline;
    ComparisonCells cells = comparisonCells(c);
    html += "<p class=\"note baseline\">Against the baseline: median " +
            cells.median + " ms, baseline " + cells.baselineMedian +
            " ms, change " + htmlEscape(cells.change) + ", shift " + htmlEscape(cells.shift) +
            " ms" +
            (c.shift.interval ? " (95% interval " + htmlEscape(cells.interval) + ")"
                              : std::string(" (too few replays for a 95% interval)")) +
            ", p = " +
            htmlEscape(cells.pValue) + " (" + pValueMethodName(c.test.method) + ")</p>\n";
  }
  // Broken replies are asked about first. They vary too, and the hint in the second branch would
  // then advise masking what is really an error page.
  if (t.resultsVary() && t.repliesBroken())
    html +=
        "<p class=\"finding dynamic\">Its results lines differ from replay to replay, but its "
        "replies' status or Content-Type is not the recording's: a broken page, not dynamic "
        "content to mask.</p>\n";
  else if (t.resultsVary())
    html +=
        "<p class=\"finding dynamic\">Its results lines differ from replay to replay: likely "
        "dynamic content. To mask it: <code>" +
        htmlEscape(maskHint(t)) + "</code></p>\n";
  if (!t.masks.empty()) {
    html += "<p class=\"note\">Masked:";
    // Masks and match counts go together by position; a mask beyond the end of the counts is shown
    // with 0 matches, which avoids reading past the vector.
    for (size_t m = 0; m < t.masks.masks().size(); ++m)
      html += " <code>" + htmlEscape(patternText(t.masks.masks()[m]->pattern)) + "</code> (" +
              plural(m < t.maskMatches.size() ? t.maskMatches[m] : 0, "match", "matches") + ")";
    html += "</p>\n";
  }
}

// Per user (and run directory), the replays and durations of a test.
void appendUserTable(std::string& html, const ReportModel& model, const TestReport& t) {
  // Decides both the extra header here and the extra cell in each row below; the two have to go
  // together or the columns shift.
  bool severalRuns = model.runs.size() > 1;
  html += "<table class=\"users\">\n<thead><tr>" +
          std::string(severalRuns ? "<th>run</th>" : "") +
          "<th>user</th><th>replays</th><th>min ms</th><th>median ms</th><th>p90 ms</th>"
          "<th>p99 ms</th><th>max ms</th></tr></thead>\n<tbody>\n";
  for (const UserFigures& u : t.users) {
    // Two lookups by index: the figures name a user of the model, and that user names the run it
    // played in. One person in two runs therefore has two rows.
    const UserRun& user = model.users[u.user];
    html += "<tr class=\"user\">";
    if (severalRuns) html += cell("key", escaped(model.runs[user.run].label));
    html +=
        cell("key", escaped(user.users)) +
        cell("n", replaysText(u.sampleCount, u.expectedReplays, model.completeness.checked));
    // The overload without breaches: limits are judged on the test as a whole, so its summary row
    // marks them and these rows do not.
    appendStats(html, u.stats);
    html += "</tr>\n";
  }
  html += "</tbody>\n</table>\n";
}

// `i` is the test's index in model.tests, and the id counts from 1, so index 0 is "test-1".
// summaryRow builds its links by the same rule; change both together.
void appendTestSection(std::string& html, const ReportModel& model, const TestReport& t, size_t i) {
  bool severalRuns = model.runs.size() > 1;
  html += "<section class=\"test\" id=\"test-" + std::to_string(i + 1) + "\">\n<h2>" +
          escaped(t.key) + "</h2>\n";
  appendFindings(html, model, t);
  // A test may fail without any sample, for example when none of its replays were found; it then
  // has findings but no chart.
  if (!t.samples.empty()) {
    std::vector<ChartSeries> series;
    // One line in the chart per user and run. The label leads with the run only if there are
    // several, and stays unescaped here because the chart escapes it.
    for (const UserFigures& u : t.users) {
      const UserRun& user = model.users[u.user];
      series.push_back(
          {(severalRuns ? model.runs[user.run].label + " " : "") + "user " + user.users,
           {t.samplesOf(u).begin(), t.samplesOf(u).end()}});
    }
    // Samples that no user's figures cover are still drawn, as a single series without a label.
    if (series.empty()) series.push_back({"", t.samples});
    html += durationChartSvg(series) + "\n";
  }
  // One user in one run would give a table of a single row, so it is left out.
  if (t.users.size() > 1 || severalRuns) appendUserTable(html, model, t);
  // Each run can have its own diff, headed by the run's label when there are several; runs without
  // a diff are skipped.
  for (const RunFigures& r : t.runs) {
    if (!r.diff) continue;
    if (severalRuns) html += "<h3>" + escaped(model.runs[r.run].label) + "</h3>\n";
    appendDiff(html, *r.diff);
  }
  html += "</section>\n";
}

// Per test with replay records, the medians of its phases. Past as many
// passing tests as their table holds, those of the failing tests alone: the
// passing tests' rows would be tens of thousands of cells open on the page,
// and the JSON file holds their phases.
void appendPhases(std::string& html, const ReportModel& model) {
  // The limit is that of the passing table, 1000, not the 100 used for the median chart.
  const bool withPassing = passingCount(model) <= kPassingTableRows;
  std::string rows;
  size_t leftOut = 0;
  for (const TestReport& t : model.tests) {
    // Counts only tests that do have phases, so the note below does not promise figures in the
    // JSON file for tests without replay records.
    if (t.passed() && !withPassing) {
      leftOut += t.phases.empty() ? 0 : 1;
      continue;
    }
    // No value means that there is nothing to take a median of, and the test gets no row.
    std::optional<PhaseMedians> medians = phaseMedians(t.phases);
    if (!medians) continue;
    rows += "<tr>" + cell("key", escaped(t.key)) + cell("n", std::to_string(medians->replays));
    // One cell per phase by position, so the parts have to be in the order of kPhaseNames, which
    // heads the columns.
    for (int64_t part : medians->partsUs) rows += cell("n", msText(part, true));
    rows += cell("n", msText(medians->totalUs, true)) + "</tr>\n";
  }
  // With rows empty but tests left out, the section still appears with its note: 1500 passing
  // tests with phases and no failing one give the note without a table.
  if (rows.empty() && leftOut == 0) return;
  html += "<section id=\"phases\">\n<h2 class=\"part\">Where the time went</h2>\n"
          "<p class=\"note\">Medians of the replay records&rsquo; phases, in ms; server: from the "
          "request until the first byte of the reply.";
  if (leftOut > 0)
    html += " Those of the " + plural(leftOut, "passing test", "passing tests") +
            " are in the JSON file (--json) alone.";
  html += "</p>\n";
  if (!rows.empty()) {
    html += "<table id=\"phase-table\">\n<thead><tr><th>test</th><th>replays</th>";
    for (const char* name : kPhaseNames) html += "<th>" + std::string(name) + " ms</th>";
    html += "<th>total ms</th></tr></thead>\n<tbody>\n" + rows + "</tbody>\n</table>\n";
  }
  html += "</section>\n";
}

// Ends with <tbody> open, and the caller closes it. The summary table and the table of passing
// tests share this head because summaryRow fills both.
constexpr const char* kSummaryHead =
    "<thead><tr><th>test</th><th>replays</th><th>changed lines</th>"
    "<th>results lines</th><th>min ms</th><th>median ms</th><th>p90 ms</th><th>p99 ms</th>"
    "<th>max ms</th><th>verdict</th></tr></thead>\n<tbody>\n";

// The row of test `i` in a summary table; a failing test's leads to its
// details, a passing test has its row alone.
std::string summaryRow(const ReportModel& model, const TestReport& t, size_t i) {
  // Ten cells in the order of kSummaryHead, where appendStats counts for five.
  std::string row = std::string("<tr class=\"test") + (t.passed() ? "" : " failed") + "\">";
  // Only failing tests get a section of details from appendFailingTests, so a link from a passing
  // row would lead nowhere.
  row += t.passed() ? cell("key", escaped(t.key))
                    : "<td class=\"key\"><a href=\"#test-" + std::to_string(i + 1) + "\">" +
                          escaped(t.key) + "</a></td>";
  row += cell("n", replaysText(t.samples.size(), t.expectedReplays, model.completeness.checked));
  row += cell(t.changedLines() ? "n changed some" : "n changed", std::to_string(t.changedLines()));
  row += cell("n results", std::to_string(t.resultsLines()));
  // This overload marks the figures over a limit and gives the limit as tooltip.
  appendStats(row, t.stats, t.breaches);
  row += cell("verdict",
              std::string(t.passed() ? "passed" : "failed") +
                  (t.resultsVary() ? "<br><span class=\"dynamic\">dynamic content?</span>" : ""));
  return row + "</tr>\n";
}

// The passing tests as lines of text under a header: the figures in
// right-aligned columns, the verdict, and the test's name last, so that a
// long name widens no column.
std::string passingLines(const ReportModel& model) {
  using Line = std::vector<std::string>;
  // The header is a line like the others, so its words count towards the widths. Each line must
  // have these ten texts, as the columns are found by index.
  std::vector<Line> lines = {{"replays", "changed lines", "results lines", "min ms", "median ms",
                              "p90 ms", "p99 ms", "max ms", "verdict", "test"}};
  for (const TestReport& t : model.tests) {
    if (!t.passed()) continue;
    Line line = {replaysText(t.samples.size(), t.expectedReplays, model.completeness.checked),
                 std::to_string(t.changedLines()), std::to_string(t.resultsLines())};
    // Five dashes stand in for missing durations; with fewer, the verdict and name would move into
    // the columns of numbers.
    if (t.stats)
      for (const std::string& v : statsTexts(*t.stats)) line.push_back(v);
    else
      line.insert(line.end(), 5, "-");
    line.push_back(t.resultsVary() ? "passed, dynamic content?" : "passed");
    // Escaped although it stands in a <pre>, where markup is still read.
    line.push_back(escaped(t.key));
    lines.push_back(std::move(line));
  }
  // Ten texts give 8, the index of the verdict; the name at index 9 is left out of the widths,
  // which is what lets it be long.
  const size_t verdict = lines[0].size() - 2;  // the texts before it are numbers
  std::vector<size_t> widths(verdict + 1, 0);
  for (const Line& line : lines)
    for (size_t c = 0; c <= verdict; ++c) widths[c] = std::max(widths[c], line[c].size());
  std::string text = "<pre id=\"passing-lines\">";
  for (const Line& line : lines) {
    // Padding goes before the text, which aligns numbers to the right, with two spaces between
    // columns and none before the first. Under "changed lines", 13 wide, a "0" gets 12 + 2 spaces.
    for (size_t c = 0; c < verdict; ++c)
      text.append(widths[c] - line[c].size() + (c ? 2 : 0), ' ') += line[c];
    // The verdict is aligned to the left instead: its padding follows it, plus two spaces, and the
    // name ends the line.
    text += "  " + line[verdict];
    text.append(widths[verdict] - line[verdict].size() + 2, ' ') += line.back() + "\n";
  }
  return text + "</pre>\n";
}

// The failing tests' rows in the summary table; the passing tests' in a part
// of their own that a click opens, open from the start while it is short: a
// browser lays out a closed one only when it is opened.
void appendSummary(std::string& html, const ReportModel& model) {
  // Three forms by number: up to 100 passing tests a table that is open, up to 1000 a closed
  // table, beyond that closed lines of text.
  const size_t passing = passingCount(model);
  const bool passingTable = passing <= kPassingTableRows;
  std::string failingRows, passingRows;
  // The index is handed on for the links. Rows of passing tests are not even built when
  // passingLines will write them as text.
  for (size_t i = 0; i < model.tests.size(); ++i) {
    const TestReport& t = model.tests[i];
    if (!t.passed())
      failingRows += summaryRow(model, t, i);
    else if (passingTable)
      passingRows += summaryRow(model, t, i);
  }
  // Written also when no test failed, then with a head and no rows.
  html += "<table id=\"summary\">\n" + std::string(kSummaryHead) + failingRows + "</tbody>\n</table>\n";
  // Without a passing test the part that opens would be empty, so it is left out.
  if (passing == 0) return;
  html += std::string("<details id=\"passing\"") + (passing <= kOpenPassingRows ? " open" : "") +
          "><summary>" + plural(passing, "passing test", "passing tests") + "</summary>\n";
  html += passingTable ? "<table id=\"passing-tests\">\n" + std::string(kSummaryHead) +
                             passingRows + "</tbody>\n</table>\n"
                       : passingLines(model);
  html += "</details>\n";
}

// The details (chart, diff, findings) of the failing tests only: at
// thousands of tests those of the passing ones would make a page that no
// browser opens, and the JSON file holds their figures.
void appendFailingTests(std::string& html, const ReportModel& model) {
  // Walks the model by index and not by a list of failures, so that the section ids match the
  // links in the summary.
  for (size_t i = 0; i < model.tests.size(); ++i)
    if (!model.tests[i].passed()) appendTestSection(html, model, model.tests[i], i);
  // Tells the reader why passing tests have no section of their own; the wording follows the
  // number, one or several.
  const size_t passing = passingCount(model);
  if (passing > 0)
    html += "<p class=\"note\" id=\"passing-note\">" +
            std::string(passing == 1 ? "The passing test is" : "The passing tests are") +
            " shown by " + (passing == 1 ? "its row" : "their rows") +
            " alone; the JSON file (--json) holds every figure of every test.</p>\n";
}

}  // namespace

void appendHistory(std::string& html, const ReportModel& model) {
  // Tests without --history leave this unset, and historyHeadline below dereferences it unchecked.
  if (!model.history) return;
  html += "<section id=\"history\">\n<h2 class=\"part\">Against the history of runs</h2>\n"
          "<p class=\"sources\">" + htmlEscape(historyHeadline(model)) + "</p>\n";
  std::vector<HistoryRow> rows = historyRows(model);
  // No rows if the history could not be used or no test has a view of it; the headline has been
  // written by then and gives the problem, if there was one.
  if (rows.empty()) {
    html += "</section>\n";
    return;
  }
  html += "<p class=\"note\">Each test's median against the interval that its last stable "
          "stretch of runs predicts; two runs in a row outside it are a change, one alone a "
          "warning.</p>\n<div class=\"trends\">\n";
  size_t charts = 0;
  for (const HistoryRow& r : rows) {
    // Compared before it is incremented, so the loop stops at the row after the hundredth chart.
    // historyRows puts failing tests first and warnings next, so these are the first to get
    // charts.
    if (charts++ == kTrendCharts) break;
    // r.test is the index in the model, needed because the rows have been sorted. The test's
    // history is set, as historyRows skips tests without one.
    const TestReport& t = model.tests[r.test];
    html += std::string("<figure class=\"trend") + (r.failed ? " failed" : r.warning ? " warning" : "") +
            "\">\n" + trendChartSvg(*t.history, model.history->runIds) +
            "\n<figcaption>" + htmlEscape(r.key) + ": " + htmlEscape(r.verdict) +
            "</figcaption>\n</figure>\n";
  }
  html += "</div>\n";
  if (rows.size() > kTrendCharts)
    html += "<p class=\"note\">" + std::to_string(rows.size() - kTrendCharts) +
            " more tests, passing or learning, are in the table below and the JSON summary.</p>\n";
  // The table takes every row, also those past the limit on charts. Keys and verdicts come from
  // historyRows already made showable by displayText, so htmlEscape is enough here.
  html += "<table id=\"history-table\">\n<tr><th>test</th><th>runs</th><th>stretch</th>"
          "<th>interval ms</th><th>median ms</th><th>change</th><th>verdict</th></tr>\n";
  for (const HistoryRow& r : rows)
    html += std::string("<tr") + (r.failed ? " class=\"failed\"" : r.warning ? " class=\"warning\"" : "") +
            "><td class=\"key\">" + htmlEscape(r.key) + "</td><td class=\"n\">" + r.runs +
            "</td><td>" + htmlEscape(r.stretch) + "</td><td>" + htmlEscape(r.interval) +
            "</td><td class=\"n\">" + r.median + "</td><td class=\"n\">" + htmlEscape(r.change) +
            "</td><td class=\"verdict\">" + htmlEscape(r.verdict) + "</td></tr>\n";
  html += "</table>\n</section>\n";
}

// The order of the calls is the order on the page: the verdict and summary first, the long details
// last. The functions just append to `html`, so a section can be moved by moving its call.
std::string renderHtmlPage(const ReportModel& model) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Play run report: ";
  // The same model.passed() as in the verdict box, so that the browser tab and the page agree.
  html += model.passed() ? "passed" : "failed";
  html += "</title>\n<style>";
  // The style is part of the page, so the file needs no stylesheet beside it when it is copied
  // elsewhere.
  html += kStyle;
  html += "</style>\n</head>\n<body>\n";
  appendVerdict(html, model);
  appendSummary(html, model);
  appendPhases(html, model);
  appendMedianChart(html, model);
  appendBaseline(html, model);
  appendPaired(html, model);
  appendHistory(html, model);
  appendFailingTests(html, model);
  html += "</body>\n</html>\n";
  return html;
}

}  // namespace quenda::report
