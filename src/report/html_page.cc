/*
 * Builds the report page as one string, appended to from top to bottom. The summary table comes
 * first, then a section per test with its chart and its diff. Row i of the table links to section
 * i by a number taken from the test's index, so both loops have to run over the tests in the same
 * order. Texts from the input pass through one escaping helper before they are joined to the
 * markup.
 */
#include "report/html_page.h"

#include "report/chart.h"
#include "report/escape.h"

namespace quenda::report {
namespace {

// The selectors rely on the class names and the table id written below; renaming one there
// silently drops its style.
constexpr const char* kStyle = R"(
body { font-family: sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; }
h2 { font-size: 1.1em; margin-top: 1.8em; font-family: monospace; }
p.sources { color: #555; }
table { border-collapse: collapse; }
table#summary th, table#summary td { border: 1px solid #bbb; padding: 0.25em 0.6em; }
table#summary td.n { text-align: right; font-variant-numeric: tabular-nums; }
table#summary td.key { font-family: monospace; }
table#summary tr.failed td.failed { background: #fdd; font-weight: bold; }
table.diff { font-family: monospace; font-size: 0.9em; }
table.diff td { padding: 0 0.5em; white-space: pre-wrap; vertical-align: top; }
table.diff td.num { color: #888; text-align: right; user-select: none; }
table.diff tr.hunk td { background: #eef; color: #447; }
table.diff tr.del td.text { background: #fdd; }
table.diff tr.add td.text { background: #dfd; }
p.same { color: #363; }
svg.chart .axis { fill: none; stroke: #888; }
svg.chart .durations { fill: none; stroke: #36c; stroke-width: 1.5; }
svg.chart .sample { fill: #36c; }
svg.chart text { font-size: 11px; fill: #555; font-family: sans-serif; }
)";

// displayText runs first, so that whatever it writes is escaped as well.
std::string escaped(const std::string& bytes) { return htmlEscape(displayText(bytes)); }

// Puts content in as it is, so a caller with text from the run files has to escape it first.
std::string cell(const std::string& cls, const std::string& content) {
  return "<td class=\"" + cls + "\">" + content + "</td>";
}

// Zero stands for no line on that side and gives an empty cell.
std::string lineNumber(size_t n) { return n ? std::to_string(n) : ""; }

// Writes one table for all hunks, each opened by a header row. A row has the old number, the new
// number and the text, and the header rows fill the two number columns with empty cells to keep
// the text aligned.
void appendDiff(std::string& html, const ReplyDiff& diff) {
  // Only an existing diff without hunks gets this sentence; a test without a diff never comes
  // here.
  if (diff.hunks.empty()) {
    html += "<p class=\"same\">The last actual reply equals the expected reply.</p>\n";
    return;
  }
  html += "<table class=\"diff\">\n<tr class=\"files\"><td class=\"num\"></td><td class=\"num\"></td>"
          "<td class=\"text\">--- " + escaped(diff.oldName) + "<br>+++ " + escaped(diff.newName) +
          "</td></tr>\n";
  for (const Hunk& hunk : diff.hunks) {
    html += "<tr class=\"hunk\"><td class=\"num\"></td><td class=\"num\"></td><td class=\"text\">" +
            hunkHeader(hunk) + "</td></tr>\n";
    for (const DiffLine& line : hunk.lines) {
      const char* cls = line.kind == DiffKind::kAdded ? "add"
                        : line.kind == DiffKind::kDeleted ? "del" : "ctx";
      const char* mark = line.kind == DiffKind::kAdded ? "+"
                         : line.kind == DiffKind::kDeleted ? "-" : " ";
      // The mark goes before the escaped text in the same cell, so a deleted "<b>" is written as
      // "-&lt;b&gt;".
      html += std::string("<tr class=\"") + cls + "\">" + cell("num", lineNumber(line.oldNumber)) +
              cell("num", lineNumber(line.newNumber)) + cell("text", mark + escaped(line.text)) +
              "</tr>\n";
    }
  }
  html += "</table>\n";
}

}  // namespace

std::string renderHtmlPage(const PageInput& input) {
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                     "<title>Play run report</title>\n<style>";
  html += kStyle;
  html += "</style>\n</head>\n<body>\n<h1>Play run report</h1>\n";
  html += "<p class=\"sources\">Results: " + escaped(input.resultsFile) +
          " &middot; Metrics: " + escaped(input.metricsFile) + "</p>\n";

  html += "<table id=\"summary\">\n<thead><tr><th>test</th><th>replays</th><th>failed lines</th>"
          "<th>min ms</th><th>median ms</th><th>p90 ms</th><th>p99 ms</th><th>max ms</th></tr>"
          "</thead>\n<tbody>\n";
  for (size_t i = 0; i < input.tests.size(); ++i) {
    const TestSummary& t = input.tests[i];
    // The failed count's cell has the class "failed" in every row; the style colours it only
    // inside a row that is "failed" too.
    html += std::string("<tr class=\"test") + (t.failedLines ? " failed" : "") + "\">";
    // The link uses the position, counted from 1, rather than the key, which may hold characters
    // unfit for an id or repeat.
    html += "<td class=\"key\"><a href=\"#test-" + std::to_string(i + 1) + "\">" + escaped(t.key) +
            "</a></td>";
    html += cell("n", std::to_string(t.samples.size()));
    html += cell("n failed", std::to_string(t.failedLines));
    if (t.stats) {
      for (int64_t v : {t.stats->min, t.stats->median, t.stats->p90, t.stats->p99, t.stats->max})
        html += cell("n", std::to_string(v));
    } else {
      // Five dashes, one for each figure above, keep the row as wide as the header when there are
      // no statistics.
      for (int k = 0; k < 5; ++k) html += cell("n", "-");
    }
    html += "</tr>\n";
  }
  html += "</tbody>\n</table>\n";

  for (size_t i = 0; i < input.tests.size(); ++i) {
    const TestSummary& t = input.tests[i];
    html += "<section class=\"test\" id=\"test-" + std::to_string(i + 1) + "\">\n<h2>" +
            escaped(t.key) + "</h2>\n";
    if (!t.samples.empty()) html += durationChartSvg(t.samples) + "\n";
    // diffs may be shorter than tests, or hold nothing for this one; the section then has no diff
    // and makes no claim that the replies are equal.
    if (i < input.diffs.size() && input.diffs[i]) appendDiff(html, *input.diffs[i]);
    html += "</section>\n";
  }
  html += "</body>\n</html>\n";
  return html;
}

}  // namespace quenda::report
