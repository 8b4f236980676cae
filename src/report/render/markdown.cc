/*
 * Builds the run's Markdown summary as one growing string: the verdict with reasons, counts and
 * notes, then the failing tests, then the baseline, paired and history sections where the model
 * holds them. The section builders append to the string they are given and start with a line
 * break, which puts a blank line before their headings. Free text is escaped while a cell is
 * built, since row() joins cells as they come, and bold marks go on after the escape so that they
 * stay markup.
 */
#include "report/render/markdown.h"

#include <cstdio>

#include "report/model/paired.h"
#include "report/render/history_rows.h"
#include "report/stats/baseline.h"
#include "report/text/escape.h"

namespace quenda::report {
namespace {

// Joins the cells as they are: a bare "|" in a cell would open another column and a line feed
// would end the row, so callers pass texts through markdownText first.
std::string row(const std::vector<std::string>& cells) {
  std::string line = "|";
  for (const std::string& cell : cells) line += " " + cell + " |";
  return line + "\n";
}

// The order matters: displayText turns a carriage return into the two characters "\r", and
// markdownText then doubles that backslash so that Markdown shows it.
std::string shown(std::string_view bytes) { return markdownText(displayText(bytes)); }

void appendBaseline(std::string& md, const BaselineRun& b) {
  const BaselineComparison& c = b.comparison;
  char alpha[32], shift[32];
  // %g drops trailing zeros, so 0.05 prints as "0.05" and 5.0 as "5".
  std::snprintf(alpha, sizeof alpha, "%g", c.options.alpha);
  std::snprintf(shift, sizeof shift, "%g", c.options.minShiftMs);
  md += "\n### Against the baseline\n\nBaseline " + shown(b.source) +
        ". Two-sided Mann-Whitney U test, p-values adjusted over the compared tests by "
        "Holm's method; &#126;: an adjusted p of " +
        std::string(alpha) +
        " or more. Shift: the Hodges-Lehmann estimate, this run minus the baseline. Detectable: "
        "the smallest slowdown these replays find with 80% power.";
  // Without a slowdown limit the paragraph says nothing about failing. With one, the ending
  // depends on whether inconclusive tests are allowed.
  if (c.options.maxSlowdownPercent) {
    char percent[32];
    std::snprintf(percent, sizeof percent, "%g", *c.options.maxSlowdownPercent);
    md += std::string(" A test fails when it is significantly slower by more than ") + percent +
          "% and by at least " + shift + " ms" +
          (c.options.allowInconclusive ? "; an inconclusive test is allowed."
                                       : ", or when its replays cannot tell (inconclusive).");
  }
  md += "\n";
  if (c.rows.empty()) return;
  // One row with phases on both sides is enough to add the extra column, to the header and the
  // alignment row alike.
  bool phases = false;
  for (const Comparison& r : c.rows) phases = phases || (r.currentPhases && r.baselinePhases);
  std::vector<std::string> header = {"test",   "baseline ms", "median ms",     "change",
                                     "shift ms", "95% interval", "p", "Holm p",
                                     "detectable ms", "replays"};
  std::vector<std::string> align = {"---", "--:", "--:", "--:", "--:", ":--",
                                    "--:", "--:", "--:", "--:"};
  if (phases) {
    header.push_back("phase moved ms");
    align.push_back(":--");
  }
  md += "\n" + row(header) + row(align);
  for (const Comparison& r : c.rows) {
    ComparisonCells cells = comparisonCells(r);
    std::vector<std::string> line = {
        shown(r.key),
        cells.baselineMedian,
        cells.median,
        markdownText(cells.change),
        markdownText(cells.shift),
        markdownText(cells.interval),
        markdownText(cells.pValue),
        markdownText(cells.pAdjusted),
        markdownText(cells.detectable),
        std::to_string(r.baselineReplays) + "/" + std::to_string(r.currentReplays)};
    // Index 3 is the "change" cell, so this has to follow any reordering of the columns above. The
    // asterisks are added outside markdownText, which would escape them.
    if (r.overSlowdown) line[3] = "**" + markdownText(cells.change) + "**";
    // Rows without a phase to name get "-", which keeps their cell count equal to the header's.
    if (phases) line.push_back(markdownText(cells.moved.empty() ? "-" : cells.moved));
    md += row(line);
  }
}

void appendPaired(std::string& md, const PairedRun& p) {
  char alpha[32];
  std::snprintf(alpha, sizeof alpha, "%g", p.options.alpha);
  md += "\n### New against old, pair by pair\n\n" + shown(p.newArg) + " against " +
        shown(p.oldArg) +
        ", each pair fetched back to back. Two-sided Wilcoxon signed-rank test of ln(new/old) at " +
        alpha + "; shift: the Hodges-Lehmann estimate, as a percentage.\n";
  if (!p.tests.empty()) {
    md += "\n" +
          row({"test", "pairs", "old ms", "new ms", "shift", "95% interval", "p", "changed lines",
               "verdict"}) +
          row({"---", "--:", "--:", "--:", "--:", ":--", "--:", "--:", "---"});
    for (const PairedTest& t : p.tests) {
      PairedCells cells = pairedCells(t);
      char oldMs[32], newMs[32];
      // The format is chosen by the unrounded value: 12.4 prints as "12", 9.4 as "9.4", and 9.96
      // as "10.0" because it is still below 10.
      std::snprintf(oldMs, sizeof oldMs, t.oldMedianMs < 10 ? "%.1f" : "%.0f", t.oldMedianMs);
      std::snprintf(newMs, sizeof newMs, t.newMedianMs < 10 ? "%.1f" : "%.0f", t.newMedianMs);
      // Changed lines make the verdict bold even when the timing verdict is kPassed.
      bool failed = t.verdict != PairedVerdict::kPassed || t.changedLines;
      md += row({shown(t.name), std::to_string(t.points.size()), oldMs, newMs,
                 markdownText(cells.shift), markdownText(cells.interval),
                 markdownText(cells.pValue), std::to_string(t.changedLines),
                 failed ? "**" + markdownText(cells.verdict) + "**" : markdownText(cells.verdict)});
    }
  }
  // Walks pointers to the two lists, so that the address tells below which workspace a list
  // belongs to. It stands outside the test table's condition: skipped tests are listed even when
  // no pair was compared.
  for (const auto* only : {&p.onlyInOld, &p.onlyInNew}) {
    if (only->empty()) continue;
    std::string keys;
    for (const std::string& key : *only) keys += (keys.empty() ? "" : ", ") + shown(key);
    md += std::string("\nSkipped, in the ") + (only == &p.onlyInOld ? "old" : "new") +
          " workspace only: " + keys + "\n";
  }
}

// The history's rows: those failed or warned, and as many others up to 50
// rows, then a count of the rest.
void appendHistory(std::string& md, const ReportModel& model) {
  md += "\n### History\n\n" + markdownText(historyHeadline(model)) + "\n";
  std::vector<HistoryRow> rows = historyRows(model);
  if (rows.empty()) return;
  md += "\n" + row({"test", "runs", "stretch", "interval ms", "median ms", "change", "verdict"}) +
        row({"---", "--:", ":--", ":--", "--:", "--:", ":--"});
  size_t shownRows = 0;
  for (const HistoryRow& r : rows) {
    // Ends the loop instead of skipping the row, so it relies on historyRows putting failed and
    // warned rows first; one behind this point would go unshown. With 3 failed rows and 100
    // others, 50 rows appear and 53 are counted below; with 60 failed rows, all 60 appear.
    if (!r.failed && !r.warning && shownRows >= 50) break;
    ++shownRows;
    md += row({markdownText(r.key), r.runs, markdownText(r.stretch), markdownText(r.interval),
               r.median, markdownText(r.change),
               r.failed ? "**" + markdownText(r.verdict) + "**" : markdownText(r.verdict)});
  }
  if (shownRows < rows.size())
    md += "\n" + plural(rows.size() - shownRows, "more test", "more tests") +
          " passed or are learning; the JSON summary has them all.\n";
}

}  // namespace

// Works in two passes: "a|b<c" becomes "a\|b<c" and then "a\|b&lt;c". The result is meant for text
// positions, and escaping it a second time would show the backslashes and entities themselves.
std::string markdownText(std::string_view text) {
  // Markup characters behind a backslash first, then the HTML entities
  // (whose own "#" must stay bare), and "~" as an entity: strikethrough on
  // GitHub, while "\~" is not read as an escape everywhere.
  std::string marked;
  marked.reserve(text.size());
  for (char c : text) {
    if (std::string_view("\\`*_[]|#!").find(c) != std::string_view::npos) marked += '\\';
    // A line feed becomes a blank, because it would cut a table row or list item in two.
    marked += c == '\n' ? ' ' : c;
  }
  std::string out;
  for (char c : htmlEscape(marked)) {
    if (c == '~')
      out += "&#126;";
    else
      out += c;
  }
  return out;
}

std::string renderMarkdown(const ReportModel& model) {
  std::string md = std::string("## Quenda play run: ") + (model.passed() ? "passed" : "FAILED") +
                   "\n\n";
  for (const std::string& reason : model.verdictReasons()) md += "- " + markdownText(reason) + "\n";
  const Completeness& c = model.completeness;
  // Reads "12 of 15 replays" when completeness was checked, and "12 replays" when there is no
  // expected count to compare with.
  md += "\n" + plural(model.tests.size(), "test", "tests") + ", " +
        (c.checked ? std::to_string(model.replays()) + " of " +
                         plural(c.expectedReplays, "replay", "replays")
                   : plural(model.replays(), "replay", "replays")) +
        ".\n";
  // The blank line before each note keeps it a block quote of its own; adjacent quoted lines would
  // run together into one paragraph.
  for (const std::string& note : model.verdictNotes()) md += "\n> Note: " + markdownText(note) + "\n";

  bool any = false;
  for (const TestReport& t : model.tests) {
    if (t.passed()) continue;
    // The heading and table header wait for the first failing test, so a run where all tests pass
    // gets no empty table.
    if (!any) md += "\n### Failing tests\n\n" + row({"test", "finding"}) + row({"---", "---"});
    any = true;
    // One row per finding, so a test's key repeats. The run label is put in front when the finding
    // belongs to a run and there are several to tell apart.
    for (const Finding& f : t.failures)
      md += row({shown(t.key), markdownText(f.kind) + ": " +
                                   (f.run && model.runs.size() > 1
                                        ? shown(model.runs[*f.run].label) + ": "
                                        : std::string()) +
                                   markdownText(f.message)});
  }
  if (model.baseline) appendBaseline(md, *model.baseline);
  if (model.paired) appendPaired(md, *model.paired);
  if (model.history) appendHistory(md, model);
  return md;
}

}  // namespace quenda::report
