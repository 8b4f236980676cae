/*
 * Decides which tests of a run got slower than in an earlier one and words the outcome as plain
 * text. compareWithBaseline folds each run to one entry per key and then works in two passes:
 * compare fills in what a test shows by itself, and judge adds the verdict once holmAdjusted has
 * seen all the p-values. The formatting functions only read the finished rows. Durations stay in
 * microseconds until they become text, and `precise` travels with them to settle rounding and
 * decimals. The parse functions read limits given as text and leave the caller's value untouched
 * on failure.
 */
#include "report/stats/baseline.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "report/stats/holm.h"
#include "report/stats/power.h"
#include "report/stats/summary.h"
#include "report/stats/tied_sample.h"
#include "report/text/escape.h"

namespace quenda::report {
namespace {

// The tests of a run with their durations, keys given twice taken together,
// in order of first appearance; tests without durations left out.
std::vector<TestDurations> merged(const std::vector<TestDurations>& run) {
  std::vector<TestDurations> tests;
  // Holds positions rather than pointers, since push_back may move the elements of `tests`.
  std::unordered_map<std::string, size_t> index;
  for (const TestDurations& t : run) {
    if (t.micros.empty()) continue;
    // tests.size() is the slot the new entry is about to take, so the push_back below has to
    // follow at once. A key already present keeps its old slot.
    auto [it, inserted] = index.try_emplace(t.key, tests.size());
    if (inserted) {
      tests.push_back(t);
    } else {
      TestDurations& into = tests[it->second];
      into.micros.insert(into.micros.end(), t.micros.begin(), t.micros.end());
      // One source in whole ms makes the joined sample a whole-ms one.
      into.precise = into.precise && t.precise;
      into.phases.insert(into.phases.end(), t.phases.begin(), t.phases.end());
    }
  }
  return tests;
}

constexpr double kMicrosPerMs = 1000;

// The figures of one test that need no other test: medians, change, rank
// test and shift. Significance and the verdict wait for the whole family.
Comparison compare(const TestDurations& current, const TestDurations& baseline) {
  Comparison row;
  row.key = current.key;
  row.precise = current.precise && baseline.precise;
  // The current run goes first here and in the calls below; that order gives the shift its sign,
  // positive for slower.
  TiedSample x = tiedSample(current.micros), y = tiedSample(baseline.micros);
  row.currentReplays = x.size;
  row.baselineReplays = y.size;
  row.currentMedianUs = nearestRankMedian(x);
  row.baselineMedianUs = nearestRankMedian(y);
  // Equal medians come first so that 0 against 0 reads as no change instead of a division by zero.
  // Otherwise 300000 against 251000 gives 49000 / 251000 * 100, about 19.5.
  if (row.currentMedianUs == row.baselineMedianUs)
    row.changePercent = 0.0;
  else if (row.baselineMedianUs > 0)
    row.changePercent = static_cast<double>(row.currentMedianUs - row.baselineMedianUs) /
                        static_cast<double>(row.baselineMedianUs) * 100;
  row.test = mannWhitneyU(x, y);
  // Takes the method that mannWhitneyU settled on, so the test has to be run before the shift.
  row.shift = hodgesLehmann(x, y, row.test.method);
  row.currentPhases = phaseMedians(current.phases);
  row.baselinePhases = phaseMedians(baseline.phases);
  return row;
}

// The verdict of a row once its adjusted p-value is known; `level` is the
// level a test of the family must reach on its own (alpha over their number).
void judge(Comparison& row, const TestDurations& current, const TestDurations& baseline,
           const CompareOptions& options, double level) {
  // Strictly below: an adjusted p-value equal to alpha is not significant. pAdjusted must be set
  // before this call, as its default of 1 is never below a valid alpha.
  row.significant = row.pAdjusted < options.alpha;
  const double minShiftUs = options.minShiftMs * kMicrosPerMs;
  // Whole-ms durations cannot show a smaller slowdown than 1 ms.
  const int64_t resolution = row.precise ? 1 : static_cast<int64_t>(kMicrosPerMs);
  std::vector<int64_t> residuals = pooledResiduals(current.micros, baseline.micros);
  // Rounds up to the next step the durations can show: with whole ms, 1200 becomes (1200 + 999) /
  // 1000 * 1000 = 2000. With a resolution of 1 the value stays as it is.
  if (auto shift = detectableShift(residuals, row.currentReplays, row.baselineReplays, level))
    row.detectableUs = (*shift + resolution - 1) / resolution * resolution;
  // Where the time went is told at alpha: it explains, it does not gate.
  row.phaseMoved = movedPhase(current.phases, baseline.phases, options.alpha);
  // Without a limit there is nothing to fail, so the fields set below keep their defaults and the
  // row is neither over the limit nor inconclusive.
  if (!options.maxSlowdownPercent) return;
  const double allowed = *options.maxSlowdownPercent;
  // A whole ms can be up to 1 ms short of its span, so an unchanged page
  // near a whole ms shifts by 1 between runs: without spans the shift must
  // pass the minimum by that much.
  const double quantum = row.precise ? 0 : kMicrosPerMs;
  // Median and shift must both point to a slowdown. A missing changePercent means the median rose
  // from 0 or less, where no percentage exists, and counts as beyond the allowed one. With whole
  // ms and a minimum of 1 ms, the shift must reach 2000: 2000 - 1000 >= 1000.
  bool beyond = row.currentMedianUs > row.baselineMedianUs && row.shift.shift > 0 &&
                (!row.changePercent || *row.changePercent > allowed) &&
                row.shift.shift - quantum >= minShiftUs;
  row.overSlowdown = row.significant && beyond;
  // `level` is the strictest step of Holm's method, so a row can miss it and still be significant:
  // p-values 0.001 and 0.04 adjust to 0.002 and 0.04, both under 0.05, though 0.04 is above the
  // level of 0.025.
  row.tooFewReplays = smallestPValue(row.currentReplays, row.baselineReplays) >= level;
  // A proven slowdown wins over a shortage of replays. With too few replays the row is
  // inconclusive even if its medians are equal, because these samples could not have shown a
  // slowdown.
  row.inconclusive = !row.overSlowdown && (row.tooFewReplays || (beyond && !row.significant));
  // min_element and max_element return the end iterator for an empty range, which must not be
  // dereferenced.
  if (!current.micros.empty() && !baseline.micros.empty()) {
    row.fastestUs = *std::min_element(current.micros.begin(), current.micros.end());
    row.baselineSlowestUs = *std::max_element(baseline.micros.begin(), baseline.micros.end());
    // Negative when the two samples overlap. With 10% allowed, a fastest replay of 300000 against
    // a slowest of 260000 leaves a gap of 40000, more than the 26000 required.
    const double gap = static_cast<double>(row.fastestUs - row.baselineSlowestUs);
    row.everyReplayBeyond = gap > allowed / 100 * static_cast<double>(row.baselineSlowestUs) &&
                            gap - quantum >= minShiftUs;
  }
  // The slowdown to plan for is the largest of the three: 10% of a 251000 median is 25100, well
  // over a 1 ms minimum. The resolution keeps it at one step or more when the median and the
  // minimum are both 0.
  double slowdown = std::max({allowed / 100 * static_cast<double>(row.baselineMedianUs),
                              minShiftUs + quantum, static_cast<double>(resolution)});
  // The cap has to come before the cast below: converting a double that int64_t cannot hold is
  // undefined.
  slowdown = std::min(slowdown, static_cast<double>(kMostMicros));
  row.replaysNeeded = replaysNeeded(residuals, static_cast<int64_t>(std::ceil(slowdown)), level);
}

std::string format(const char* pattern, double value) {
  // `pattern` must consume exactly one double. snprintf cuts longer results to 63 characters and
  // always ends them with a null.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

// A number of ms with its sign: whole, or with the half that a median of an
// even number of differences can have.
std::string signedMs(double ms) {
  // The sign flag of the patterns below would turn zero into "+0" or "-0".
  if (ms == 0) return "0";
  return format(ms == std::floor(ms) ? "%+.0f" : "%+.1f", ms);
}

// Three significant digits, with an exponent for very small values: 0.0123456 gives "0.0123" and
// 0.00001234 gives "1.23e-05".
std::string pValueText(double p) { return format("%.3g", p); }

// A shift in microseconds as signed ms: one decimal under 10 ms when
// measured to the microsecond; whole ms, or the half that a median of an
// even number of whole-ms differences can have, otherwise.
std::string signedShift(double micros, bool precise) {
  double ms = micros / kMicrosPerMs;
  if (precise) {
    // Chosen before rounding, so 9.97 ms still gets its decimal and reads "+10.0".
    bool tenths = std::fabs(ms) < 10;
    // What rounds to nothing is shown as 0, never as "-0.0".
    if (std::round(ms * (tenths ? 10 : 1)) == 0) return "0";
    return format(tenths ? "%+.1f" : "%+.0f", ms);
  }
  return signedMs(ms);
}

std::string percentText(double percent) { return format("%+.1f%%", percent); }

std::string changeText(const Comparison& row) {
  // Tested first because an inconclusive row is often not significant either and would otherwise
  // show as "~". "n/a" is left for a significant change from a baseline median of 0 or less.
  if (row.inconclusive) return "inconclusive";
  if (!row.significant) return "~";
  return row.changePercent ? percentText(*row.changePercent) : "n/a";
}

std::string intervalText(const ShiftEstimate& shift, bool precise) {
  if (!shift.interval) return "-";
  return "[" + signedShift(shift.interval->low, precise) + ", " +
         signedShift(shift.interval->high, precise) + "]";
}

std::string detectableText(const Comparison& row) {
  if (!row.detectableUs) return "-";
  std::string text = signedShift(static_cast<double>(*row.detectableUs), row.precise);
  // The share needs a positive median to divide by. A detectable 3500 on a median of 251000,
  // measured to the microsecond, reads "+3.5 (+1.4%)".
  if (row.baselineMedianUs > 0)
    text += " (" + percentText(static_cast<double>(*row.detectableUs) /
                               static_cast<double>(row.baselineMedianUs) * 100) + ")";
  return text;
}

std::string movedText(const Comparison& row) {
  if (!row.currentPhases || !row.baselinePhases) return "";
  if (!row.phaseMoved) return "-";
  // Passes true whatever row.precise says, so a phase's shift under 10 ms keeps its decimal even
  // beside whole-ms medians.
  return std::string(kPhaseNames[row.phaseMoved->phase]) + " " +
         signedShift(row.phaseMoved->shiftUs, true);
}

std::string levelText(const BaselineComparison& comparison) {
  std::string text = "alpha " + format("%g", comparison.options.alpha);
  // With a single test Holm's method changes nothing, so only alpha is named.
  if (comparison.rows.size() > 1)
    text += " over " + std::to_string(comparison.rows.size()) + " tests (Holm)";
  return text;
}

// `width` is unsigned: a caller that subtracts must start from the column's maximum, or the
// difference wraps to a huge count.
void pad(std::string& out, size_t width) { out.append(width, ' '); }

void appendTests(std::string& out, const char* title, const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  out += std::string(title) + " (" + std::to_string(keys.size()) + "):\n";
  for (const std::string& key : keys) out += "  " + displayText(key) + "\n";
}

// A decimal number that fills all of `text`, finite.
bool parseDecimal(std::string_view text, double& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  // The fixed format takes no exponent: "1e3" stops at the "e" and fails the full-length check
  // below. from_chars also ignores the locale and accepts no leading blank or "+". It does read
  // "inf" and "nan", hence the isfinite test. `value` may have been written even when the result
  // is false.
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

}  // namespace

BaselineComparison compareWithBaseline(const std::vector<TestDurations>& current,
                                       const std::vector<TestDurations>& baseline,
                                       const CompareOptions& options) {
  BaselineComparison result;
  result.options = options;
  std::vector<TestDurations> now = merged(current), before = merged(baseline);
  // Both maps point into `now` and `before`, for the keys as well as the entries, so neither
  // vector may change from here on. Keys are unique after merged, so no emplace is dropped.
  std::unordered_map<std::string_view, const TestDurations*> beforeByKey, nowByKey;
  for (const TestDurations& t : before) beforeByKey.emplace(t.key, &t);
  for (const TestDurations& t : now) nowByKey.emplace(t.key, &t);
  for (const TestDurations& t : now) {
    auto it = beforeByKey.find(t.key);
    if (it == beforeByKey.end())
      result.onlyInCurrent.push_back(t.key);
    else
      result.rows.push_back(compare(t, *it->second));
  }
  // Holm's method needs the whole family of p-values at once, which is why judge runs in a second
  // loop. adjusted[i] belongs to rows[i], so the rows must not be reordered in between.
  std::vector<double> pValues;
  for (const Comparison& row : result.rows) pValues.push_back(row.test.pValue);
  std::vector<double> adjusted = holmAdjusted(pValues);
  // Ten compared tests at 0.05 give 0.005 each. The floor of 1 avoids a division by zero when the
  // runs share no test.
  result.testLevel = options.alpha / static_cast<double>(std::max<size_t>(result.rows.size(), 1));
  for (size_t i = 0; i < result.rows.size(); ++i) {
    Comparison& row = result.rows[i];
    row.pAdjusted = adjusted[i];
    // Neither lookup can throw, since a row exists only for a key found in both runs.
    judge(row, *nowByKey.at(row.key), *beforeByKey.at(row.key), options, result.testLevel);
  }
  for (const TestDurations& t : before)
    if (!nowByKey.count(t.key)) result.onlyInBaseline.push_back(t.key);
  return result;
}

ComparisonCells comparisonCells(const Comparison& row) {
  // The values must follow the order of the fields in ComparisonCells. All are strings, so two
  // swapped ones would still compile.
  return {msText(row.baselineMedianUs, row.precise),
          msText(row.currentMedianUs, row.precise),
          changeText(row),
          signedShift(row.shift.shift, row.precise),
          intervalText(row.shift, row.precise),
          pValueText(row.test.pValue),
          pValueText(row.pAdjusted),
          detectableText(row),
          movedText(row)};
}

std::string formatComparison(const BaselineComparison& comparison) {
  const CompareOptions& options = comparison.options;
  std::string out =
      "Against the baseline (Mann-Whitney U, two-sided; Holm p: adjusted over " +
      std::to_string(comparison.rows.size()) + (comparison.rows.size() == 1 ? " test" : " tests") +
      "; ~: Holm p >= " + format("%g", options.alpha) +
      "; shift: Hodges-Lehmann estimate, current - baseline; detectable: the smallest slowdown "
      "these replays find with 80% power)\n";
  if (!comparison.rows.empty()) {
    constexpr size_t kColumns = 12;
    std::vector<std::array<std::string, kColumns>> rows;
    // Titles and row cells must match position by position, and the alignment below goes by these
    // indexes. A cell left out would compile as an empty string.
    rows.push_back({"test", "baseline ms", "median ms", "change", "shift ms", "95% interval", "p",
                    "Holm p", "method", "detectable ms", "replays", "phase moved ms"});
    for (const Comparison& row : comparison.rows) {
      ComparisonCells cells = comparisonCells(row);
      rows.push_back({displayText(row.key), cells.baselineMedian, cells.median, cells.change,
                      cells.shift, cells.interval, cells.pValue, cells.pAdjusted,
                      pValueMethodName(row.test.method), cells.detectable,
                      std::to_string(row.baselineReplays) + "/" +
                          std::to_string(row.currentReplays),
                      cells.moved});
    }
    // The phases' column only where some test has phases in both runs.
    bool phases = std::any_of(comparison.rows.begin(), comparison.rows.end(),
                              [](const Comparison& r) { return r.currentPhases && r.baselinePhases; });
    // Leaving out the phases is a matter of counting one column fewer, which works only while it
    // stays last.
    const size_t columns = phases ? kColumns : kColumns - 1;
    std::array<size_t, kColumns> widths{};
    // The title row is measured too, so a column is never narrower than its heading.
    for (const auto& row : rows)
      for (size_t i = 0; i < kColumns; ++i) widths[i] = std::max(widths[i], displayWidth(row[i]));
    for (const auto& row : rows) {
      std::string line = row[0];
      pad(line, widths[0] - displayWidth(row[0]));
      for (size_t i = 1; i < columns; ++i) {
        // Text columns left-aligned, figures right-aligned; the last column
        // carries no trailing blanks.
        bool left = i == 5 || i == 8 || i == 11;
        // Two blanks separate columns, and a right-aligned figure gets its fill in front: "+19.5%"
        // in a column of 8 follows 2 + 2 blanks. Byte length stands in for display width here, so
        // these cells must take one column per byte; only the test names are measured with
        // displayWidth.
        pad(line, 2 + (left ? 0 : widths[i] - row[i].size()));
        line += row[i];
        if (left && i + 1 < columns) pad(line, widths[i] - row[i].size());
      }
      out += line + "\n";
    }
  }
  appendTests(out, "only in the baseline", comparison.onlyInBaseline);
  appendTests(out, "only in this run", comparison.onlyInCurrent);
  // The limit must be present, because describeSlowdown is given its value.
  if (options.maxSlowdownPercent) {
    std::vector<std::string> slower;
    for (const Comparison& row : comparison.rows)
      if (row.overSlowdown) slower.push_back(describeSlowdown(row, *options.maxSlowdownPercent));
    if (!slower.empty()) {
      out += "slower than allowed (" + std::to_string(slower.size()) + "):\n";
      for (const std::string& line : slower) out += "  " + line + "\n";
    }
    std::vector<std::string> unsure;
    for (const Comparison& row : comparison.rows)
      if (row.inconclusive) unsure.push_back(describeInconclusive(row, comparison));
    if (!unsure.empty()) {
      // Allowing inconclusive tests alters only this heading; the rows and their verdicts stay the
      // same.
      out += std::string("inconclusive (") + std::to_string(unsure.size()) + ")" +
             (options.allowInconclusive ? ", allowed by --allow-inconclusive" : "") + ":\n";
      for (const std::string& line : unsure) out += "  " + line + "\n";
    }
  }
  return out;
}

std::string describeSlowdown(const Comparison& row, double maxSlowdownPercent) {
  std::string text = displayText(row.key) + ": median " + msText(row.currentMedianUs, row.precise) +
                     " ms against " + msText(row.baselineMedianUs, row.precise) +
                     " ms in the baseline";
  if (row.changePercent) text += ", " + percentText(*row.changePercent);
  text += " (p=" + pValueText(row.test.pValue);
  // Left out when the adjustment changed nothing, as with a single test.
  if (row.pAdjusted != row.test.pValue) text += ", Holm p=" + pValueText(row.pAdjusted);
  return text + "), more than the allowed " + format("%g", maxSlowdownPercent) + "% slowdown";
}

std::string describeInconclusive(const Comparison& row, const BaselineComparison& comparison) {
  const CompareOptions& options = comparison.options;
  std::string text = displayText(row.key) + ": ";
  std::string allowed = format("%g", options.maxSlowdownPercent.value_or(0)) + "%";
  // The shortage of replays is told first, even if the change is also beyond the limits, since it
  // alone rules out significance at that level.
  if (row.tooFewReplays) {
    text += std::to_string(row.currentReplays) + " replays against " +
            std::to_string(row.baselineReplays) + " cannot be significant at " +
            levelText(comparison) + " whatever they hold";
  } else {
    text += "median " + msText(row.currentMedianUs, row.precise) + " ms against " +
            msText(row.baselineMedianUs, row.precise) + " ms in the baseline";
    if (row.changePercent) text += ", " + percentText(*row.changePercent);
    text += ", beyond the allowed " + allowed + " slowdown but not significant (p=" +
            pValueText(row.test.pValue);
    if (row.pAdjusted != row.test.pValue) text += ", Holm p=" + pValueText(row.pAdjusted);
    text += ")";
  }
  if (row.everyReplayBeyond)
    text += "; yet every replay is beyond the allowed " + allowed + " slowdown (the fastest " +
            msText(row.fastestUs, row.precise) + " ms against the baseline's slowest " +
            msText(row.baselineSlowestUs, row.precise) + " ms)";
  // Follows either reason, and is left out when no number of replays was found.
  if (row.replaysNeeded)
    text += "; " + std::to_string(*row.replaysNeeded) + " replays per side would find a " +
            allowed + " slowdown";
  return text;
}

namespace {

// A number of 0 or more that fills `number`; the message names `given` and
// describes it as `what` ("a number of 0 or more (for example 10 or 2.5%)").
bool parseNonNegative(std::string_view number, std::string_view given, const char* noun,
                      const char* what, double& result, std::string& error) {
  // Parsed into a local, as parseDecimal may write to its output before it fails; `result` changes
  // only on success.
  double value = 0;
  if (!parseDecimal(number, value) || value < 0) {
    error = std::string("the ") + noun + " \"" + displayText(given) + "\" is not " + what;
    return false;
  }
  result = value;
  return true;
}

}  // namespace

bool parseMs(std::string_view text, double& ms, std::string& error) {
  return parseNonNegative(text, text, "duration",
                          "a number of milliseconds of 0 or more (for example 1 or 0.5)", ms, error);
}

bool parsePercent(std::string_view text, double& percent, std::string& error) {
  std::string_view number = text;
  // Removes one sign at most: "10%%" leaves "10%" and a lone "%" leaves nothing, and both are
  // refused. The message still quotes the text as given.
  if (!number.empty() && number.back() == '%') number.remove_suffix(1);
  return parseNonNegative(number, text, "percentage",
                          "a number of 0 or more (for example 10 or 2.5%)", percent, error);
}

bool parseAlpha(std::string_view text, double& alpha, std::string& error) {
  double value = 0;
  // Both ends are excluded: with an alpha of 0 no p-value could be below it, so no test could ever
  // be significant.
  if (!parseDecimal(text, value) || value <= 0 || value >= 1) {
    error = "the significance level \"" + displayText(text) +
            "\" is not a number between 0 and 1 (for example 0.05)";
    return false;
  }
  alpha = value;
  return true;
}

}  // namespace quenda::report
