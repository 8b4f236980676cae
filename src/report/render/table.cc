/*
 * Turns the report model into plain text for a terminal: aligned tables for tests, phases, users
 * and history, and the list of notes that ends in the verdict. The table functions collect rows of
 * finished cells, header first, and hand them to layOut, which measures and pads them. Run texts
 * such as keys and labels go through displayText before they are measured, so that widths match
 * what is printed. The functions read the model without changing it and return strings, leaving
 * the printing to the caller.
 */
#include "report/render/table.h"

#include <algorithm>

#include "report/render/history_rows.h"
#include "report/stats/phases.h"
#include "report/text/escape.h"
#include "util/text.h"

namespace quenda::report {
namespace {

using Row = std::vector<std::string>;

// Columns padded to their widest cell, two blanks apart: the first
// `leftAligned` and, with `lastLeft`, the last left-aligned, the numbers
// between right-aligned.
std::string layOut(const std::vector<Row>& rows, size_t leftAligned, bool lastLeft) {
  // A first pass over all rows finds the widths, as no line can be padded before the widest cell
  // is known. Rows may differ in length; widths grows to the longest.
  std::vector<size_t> widths;
  for (const Row& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    // Measures display width instead of bytes, since a key with multi-byte characters would
    // otherwise push its columns out of line.
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], displayWidth(row[i]));
  }
  std::string out;
  for (const Row& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      // Cannot wrap below zero, because widths[i] is the maximum over this column, this row
      // included.
      size_t pad = widths[i] - displayWidth(row[i]);
      if (i) line += "  ";
      // For the summary table (leftAligned 1, lastLeft set, ten columns) this picks columns 0 and
      // 9; columns 1 to 8 are right-aligned.
      if (i < leftAligned || (lastLeft && i + 1 == row.size())) {
        line += row[i];
        if (i + 1 < row.size()) line.append(pad, ' ');
      } else {
        line.append(pad, ' ');
        line += row[i];
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

// Fills the five duration columns, min to max. A test or user without figures gets five dashes, so
// that the cells after them stay under their headers.
void appendStats(Row& row, const std::optional<DurationStats>& stats) {
  if (!stats) {
    row.insert(row.end(), 5, "-");
    return;
  }
  for (std::string& v : statsTexts(*stats)) row.push_back(std::move(v));
}

// With 9 replays found of 10 expected this gives "9/10" when checked and "9" when not.
std::string replaysCell(size_t found, uint64_t expected, bool checked) {
  return checked ? std::to_string(found) + "/" + std::to_string(expected) : std::to_string(found);
}

}  // namespace

// An empty pattern leaves the word REGEX in its place for the reader to fill in. The key is quoted
// after displayText, so the quoting covers the text that is shown.
std::string ignoreForOption(const TestReport& test, const std::string& pattern) {
  return "--ignore-for " + shellQuote(displayText(test.key)) + " " +
         (pattern.empty() ? std::string("REGEX") : shellQuote(pattern));
}

// Shows one mask, the suggested one, and points to --learn-masks when more than one pattern was
// learned.
std::string maskHint(const TestReport& test) {
  std::string hint = ignoreForOption(test, test.suggestedMask);
  if (test.learned.size() > 1) hint += " (and more: --learn-masks FILE learns them all)";
  return hint;
}

std::string formatSummaryTable(const ReportModel& model) {
  bool checked = model.completeness.checked;
  std::vector<Row> rows = {{"test", "replays", "changed lines", "results lines", "min ms",
                            "median ms", "p90 ms", "p99 ms", "max ms", "verdict"}};
  // Sums over all tests for the totals line, including those that did not run.
  size_t changed = 0, results = 0;
  for (const TestReport& t : model.tests) {
    changed += t.changedLines();
    results += t.resultsLines();
    Row row = {displayText(t.key), replaysCell(t.samples.size(), t.expectedReplays, checked),
               std::to_string(t.changedLines()), std::to_string(t.resultsLines())};
    // Adds five cells, so the verdict pushed next lands in the tenth column.
    appendStats(row, t.stats);
    // "*": the note under the table on likely dynamic content.
    row.push_back(t.didNotRun() ? std::string("did not run")
                                : std::string(t.passed() ? "passed" : "FAILED") +
                                      (t.resultsVary() ? " *" : ""));
    rows.push_back(std::move(row));
  }
  // The verdict is left-aligned as the last column; the figures between it and the key are
  // right-aligned.
  std::string out = layOut(rows, 1, true);
  out += plural(model.tests.size(), "test", "tests") + ", ";
  out += checked ? std::to_string(model.replays()) + " of " +
                       plural(model.completeness.expectedReplays, "replay", "replays")
                 : plural(model.replays(), "replay", "replays");
  out += ", " + plural(changed, "changed line", "changed lines") + ", " +
         plural(results, "results line", "results lines") + "\n";
  return out;
}

std::string formatPhaseTable(const ReportModel& model) {
  Row header = {"test", "replays"};
  // The header takes its columns from kPhaseNames and the rows from partsUs, so the two must list
  // the phases in the same order and number.
  for (const char* name : kPhaseNames) header.push_back(std::string(name) + " ms");
  header.push_back("total ms");
  std::vector<Row> rows = {header};
  for (const TestReport& t : model.tests) {
    std::optional<PhaseMedians> medians = phaseMedians(t.phases);
    // A test without phase records is left out instead of shown with dashes.
    if (!medians) continue;
    Row row = {displayText(t.key), std::to_string(medians->replays)};
    for (int64_t part : medians->partsUs) row.push_back(msText(part, true));
    row.push_back(msText(medians->totalUs, true));
    rows.push_back(std::move(row));
  }
  // Just the header is left, so no test had phases and the caller gets an empty string.
  if (rows.size() == 1) return "";
  return "Where the time went (medians of the replay records' phases; server: until the first "
         "byte):\n" +
         layOut(rows, 1, false);
}

std::string formatPerUserTable(const ReportModel& model) {
  bool severalRuns = model.runs.size() > 1;
  bool checked = model.completeness.checked;
  Row header = {"test"};
  if (severalRuns) header.push_back("run");
  for (const char* h : {"user", "replays", "min ms", "median ms", "p90 ms", "p99 ms", "max ms"})
    header.push_back(h);
  std::vector<Row> rows = {header};
  for (const TestReport& t : model.tests)
    for (const UserFigures& u : t.users) {
      // Two lookups: the figures hold an index into model.users, and that entry's run is an index
      // into model.runs.
      const UserRun& user = model.users[u.user];
      Row row = {displayText(t.key)};
      if (severalRuns) row.push_back(displayText(model.runs[user.run].label));
      row.push_back(displayText(user.users));
      row.push_back(replaysCell(u.sampleCount, u.expectedReplays, checked));
      appendStats(row, u.stats);
      rows.push_back(std::move(row));
    }
  // Test and user are left-aligned, plus the run column between them when there is one; hence 3 or
  // 2.
  return "Per user:\n" + layOut(rows, severalRuns ? 3 : 2, false);
}

std::string formatHistory(const ReportModel& model) {
  if (!model.history) return "";
  std::string out = "\n" + historyHeadline(model) + "\n";
  std::vector<HistoryRow> rows = historyRows(model);
  // The headline is kept even when there is no row to put under it.
  if (rows.empty()) return out;
  std::vector<Row> table = {
      {"test", "runs", "stretch", "interval ms", "median ms", "change", "verdict"}};
  for (const HistoryRow& r : rows)
    table.push_back({r.key, r.runs, r.stretch, r.interval, r.median, r.change, r.verdict});
  return out + layOut(table, 1, true);
}

// Goes over the tests once per section, so that lines of a kind stand together. The flags hold
// back a section's heading until its first line, and a section without lines leaves no trace. The
// verdict comes last, followed by its reasons and notes.
std::string formatVerdict(const ReportModel& model) {
  std::string out;
  for (const TestReport& t : model.tests) {
    if (!t.resultsVary()) continue;
    // Checked before the mask is suggested: masking the differing lines of a broken page would
    // hide the failure.
    if (t.repliesBroken()) {
      out += "* " + displayText(t.key) +
             ": its results lines differ from replay to replay, but its replies' status or "
             "Content-Type is not the recording's: a broken page, not dynamic content to mask\n";
      continue;
    }
    out +=
        "* " + displayText(t.key) +
        ": its results lines differ from replay to replay, likely dynamic content; to mask it: " +
        maskHint(t) + "\n";
  }
  bool anyMissing = false;
  for (const TestReport& t : model.tests)
    for (const UserFigures& u : t.users) {
      if (!u.missingReplays) continue;
      if (!anyMissing) out += "Missing replays:\n";
      anyMissing = true;
      const UserRun& user = model.users[u.user];
      out += "  " + displayText(t.key) + ": ";
      if (model.runs.size() > 1) out += "run " + displayText(model.runs[user.run].label) + ", ";
      // With no sample and 4 of 4 replays missing it says "no replay"; with 3 of 4 played it lists
      // the missing iteration.
      out += "user " + displayText(user.users) + ": " +
             (u.sampleCount == 0 && u.missingReplays == u.expectedReplays
                  ? std::string("no replay")
                  : "iterations " + formatIterations(u.missing)) +
             "\n";
    }
  // What the site answered otherwise than it did for the recording, and the
  // replays that got no answer.
  bool anyAnswer = false;
  for (const TestReport& t : model.tests)
    for (const Finding& f : t.failures) {
      if (f.kind != finding::kStatusChanged && f.kind != finding::kHeaderChanged &&
          f.kind != finding::kRequestErrors)
        continue;
      if (!anyAnswer) out += "Replies and errors:\n";
      anyAnswer = true;
      out += "  " + displayText(t.key) + ": ";
      if (f.run && model.runs.size() > 1) out += "run " + displayText(model.runs[*f.run].label) + ", ";
      out += f.message + "\n";
      // A status finding is told by its message alone; the other two kinds show detail lines too.
      if (f.kind == finding::kStatusChanged) continue;
      // The detail under it, but for the change that the message names.
      std::vector<std::string> detail = splitLines(f.detail);
      // Drops the first detail line when the message already begins with it, so that the same
      // change is not printed twice. It has to come before the lines are counted.
      if (f.kind == finding::kHeaderChanged && !detail.empty() &&
          f.message.starts_with(detail.front()))
        detail.erase(detail.begin());
      // Shows at most five detail lines: of eight, five are printed and then "(3 more)".
      for (size_t i = 0; i < detail.size() && i < 5; ++i) out += "    " + detail[i] + "\n";
      if (detail.size() > 5) out += "    (" + std::to_string(detail.size() - 5) + " more)\n";
    }
  bool anySurplus = false;
  for (const TestReport& t : model.tests)
    for (const UserFigures& u : t.users)
      for (const std::string& line : u.surplus) {
        // One flag for all tests and users, so the heading appears once however many lines follow.
        if (!anySurplus) out += "Iterations that do not add up:\n";
        anySurplus = true;
        out += "  " + displayText(t.key) + ": ";
        if (model.runs.size() > 1)
          out += "run " + displayText(model.runs[model.users[u.user].run].label) + ", ";
        out += line + "\n";
      }
  bool anyBreach = false;
  for (const TestReport& t : model.tests)
    for (const Breach& breach : t.breaches) {
      if (!anyBreach) out += "Over a duration limit:\n";
      anyBreach = true;
      out += "  " + describeBreach(breach) + "\n";
    }
  out += std::string("Verdict: ") + (model.passed() ? "passed" : "FAILED") + "\n";
  for (const std::string& reason : model.verdictReasons()) out += "  " + reason + "\n";
  for (const std::string& note : model.verdictNotes()) out += "Note: " + note + "\n";
  return out;
}

}  // namespace quenda::report
