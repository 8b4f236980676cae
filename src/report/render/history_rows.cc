/*
 * Turns the history part of a report model into a headline and display rows. historyRows takes
 * each test that has a history view, formats its figures, words its verdict from the state, and
 * finally sorts by urgency. When the history has a problem the headline gives the reason and there
 * are no rows.
 */
#include "report/render/history_rows.h"

#include <algorithm>

#include "report/text/escape.h"

namespace quenda::report {
namespace {

std::string ordinal(int64_t n) {
  // The teens come first, since their last digit misleads: 11 and 112 take "th", while 21 takes
  // "st" and 102 "nd".
  const char* suffix = (n % 100 >= 11 && n % 100 <= 13) ? "th"
                       : n % 10 == 1                    ? "st"
                       : n % 10 == 2                    ? "nd"
                       : n % 10 == 3                    ? "rd"
                                                        : "th";
  return std::to_string(n) + suffix;
}

}  // namespace

// model.history must be set; it is dereferenced unchecked.
std::string historyHeadline(const ReportModel& model) {
  const HistoryRun& h = *model.history;
  if (!h.problem.empty()) return "History: not used: " + displayText(h.problem);
  return "History \"" + displayText(h.key) + "\" in " + displayText(h.store) + ": run " +
         displayText(h.runId) + ", the " + ordinal(h.seq) + " of its history";
}

std::vector<HistoryRow> historyRows(const ReportModel& model) {
  using history::State;
  std::vector<HistoryRow> rows;
  if (!model.history || !model.history->problem.empty()) return rows;
  const std::vector<std::string>& ids = model.history->runIds;
  for (size_t i = 0; i < model.tests.size(); ++i) {
    const TestReport& t = model.tests[i];
    if (!t.history) continue;
    const TestHistoryView& view = *t.history;
    const history::Verdict& v = view.verdict;
    // Two steps: a point counts within this test's own runs, and view.runs maps it to the place in
    // the list of run ids.
    auto runId = [&](size_t point) { return displayText(ids[view.runs[point]]); };
    HistoryRow row;
    row.test = i;
    row.key = displayText(t.key);
    row.runs = std::to_string(view.mediansUs.size());
    row.median = historyMs(view.mediansUs.back());
    if (v.judged) {
      // The end is exclusive: points 2 to 9 cover the seven runs 2 to 8, hence the end - 1 for the
      // last name.
      row.stretch = runId(v.interval.begin) + " to " + runId(v.interval.end - 1) + " (" +
                    std::to_string(v.interval.end - v.interval.begin) + " runs)";
      row.interval = historyMs(v.interval.lowUs) + " to " + historyMs(v.interval.highUs);
      row.change = historyPercent(v.currentPercent);
    } else {
      row.stretch = row.interval = row.change = "-";
    }
    // Built only for a change, as v.since and the percentages are read there alone; the learning,
    // slower and faster verdicts append it.
    std::string change = v.changed ? "since run " + runId(v.since) + ": " +
                                         historyPercent(v.percent) + " [" +
                                         historyPercent(v.lowPercent) + ", " +
                                         historyPercent(v.highPercent) + "]"
                                   : "";
    switch (v.state) {
      case State::kLearning:
        row.verdict = "learning (" + std::to_string(v.stretchRuns) + " of 5 runs)";
        if (v.changed)
          row.verdict += std::string("; ") + (v.changeSlower ? "slower " : "faster ") + change;
        break;
      case State::kPassed:
        row.verdict = "passed";
        break;
      case State::kExcursion:
        row.verdict = "warning: outside its interval, alone so far";
        row.warning = true;
        break;
      case State::kSlower:
        row.verdict = "FAILED: slower " + change;
        row.failed = true;
        break;
      case State::kFaster:
        row.verdict = "faster " + change;
        break;
    }
    rows.push_back(std::move(row));
  }
  // Stable, so that rows of equal rank keep the order of the model.
  std::stable_sort(rows.begin(), rows.end(), [](const HistoryRow& a, const HistoryRow& b) {
    return (a.failed ? 0 : a.warning ? 1 : 2) < (b.failed ? 0 : b.warning ? 1 : 2);
  });
  return rows;
}

}  // namespace quenda::report
