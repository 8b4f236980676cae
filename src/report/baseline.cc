/*
 * Matches the tests of two runs by key, measures how the durations of each moved, and prints the
 * result as text. compareWithBaseline first merges each run so that a key occurs once with at
 * least one duration, then calls compare for the keys in both runs and lists the others.
 * formatComparison and describeSlowdown work from the finished rows and compute no statistics, so
 * whether a test is over the limit is decided in compare alone. The two parsers read the limits
 * and write their output value only on success.
 */
#include "report/baseline.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "report/escape.h"
#include "report/tied_sample.h"

namespace quenda::report {
namespace {

// The tests of a run with their durations, keys given twice taken together,
// in order of first appearance; tests without durations left out.
std::vector<TestDurations> merged(const std::vector<TestDurations>& run) {
  std::vector<TestDurations> tests;
  std::unordered_map<std::string, size_t> index;
  for (const TestDurations& t : run) {
    if (t.durations.empty()) continue;
    // The index holds positions, not pointers, because tests can move its elements as it grows.
    // tests.size() is the place the next push_back fills: keys a, b, a give a=0 and b=1, and the
    // second a appends to entry 0.
    auto [it, inserted] = index.try_emplace(t.key, tests.size());
    if (inserted) {
      tests.push_back(t);
    } else {
      std::vector<int64_t>& into = tests[it->second].durations;
      into.insert(into.end(), t.durations.begin(), t.durations.end());
    }
  }
  return tests;
}

Comparison compare(const TestDurations& current, const TestDurations& baseline,
                   const CompareOptions& options) {
  Comparison row;
  row.key = current.key;
  TiedSample x = tiedSample(current.durations), y = tiedSample(baseline.durations);
  row.currentReplays = x.size;
  row.baselineReplays = y.size;
  row.currentMedian = nearestRankMedian(x);
  row.baselineMedian = nearestRankMedian(y);
  // Equal medians are settled first, so 0 against 0 is a change of 0 and not a missing one. 251 ms
  // to 300 ms gives 49 / 251 * 100, about 19.5; from 0 ms to 5 ms no percentage exists and the
  // field stays empty.
  if (row.currentMedian == row.baselineMedian)
    row.changePercent = 0.0;
  else if (row.baselineMedian > 0)
    row.changePercent = static_cast<double>(row.currentMedian - row.baselineMedian) /
                        static_cast<double>(row.baselineMedian) * 100;
  row.test = mannWhitneyU(x, y);
  // The estimate is given the method that mannWhitneyU settled on, so the test has to run before
  // this line.
  row.shift = hodgesLehmann(x, y, row.test.method);
  row.significant = row.test.pValue < options.alpha;
  // A limit is passed only by going beyond it: with 50 allowed, 100 ms to 150 ms is still within.
  // A significant slowdown with no percentage, from a baseline median of 0 or less, exceeds
  // whatever limit is set. The positive shift is asked for as well because median and shift can
  // point in different directions.
  row.overSlowdown = options.maxSlowdownPercent && row.significant &&
                     row.currentMedian > row.baselineMedian && row.shift.shift > 0 &&
                     (!row.changePercent || *row.changePercent > *options.maxSlowdownPercent);
  return row;
}

// The pattern must hold exactly one conversion, for a double; text longer than 63 characters is
// cut off.
std::string format(const char* pattern, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

// A number of ms with its sign: whole, or with the half that a median of an
// even number of differences can have.
std::string signedMs(double ms) {
  // Zero goes first because the + flag would print it as +0.
  if (ms == 0) return "0";
  return format(ms == std::floor(ms) ? "%+.0f" : "%+.1f", ms);
}

std::string pValueText(double p) { return format("%.3g", p); }

std::string percentText(double percent) { return format("%+.1f%%", percent); }

std::string changeText(const Comparison& row) {
  if (!row.significant) return "~";
  return row.changePercent ? percentText(*row.changePercent) : "n/a";
}

std::string intervalText(const ShiftEstimate& shift) {
  if (!shift.interval) return "-";
  return "[" + signedMs(shift.interval->low) + ", " + signedMs(shift.interval->high) + "]";
}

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
  // from_chars takes no leading blank or plus sign, and the fixed format leaves the exponent of
  // 1e3 unread, which the ptr test then rejects. It does accept inf and nan, hence isfinite.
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
  // Both maps point into now and before, keys included, so neither vector may change while they
  // are in use.
  std::unordered_map<std::string_view, const TestDurations*> beforeByKey, nowByKey;
  for (const TestDurations& t : before) beforeByKey.emplace(t.key, &t);
  for (const TestDurations& t : now) nowByKey.emplace(t.key, &t);
  for (const TestDurations& t : now) {
    auto it = beforeByKey.find(t.key);
    if (it == beforeByKey.end())
      result.onlyInCurrent.push_back(t.key);
    else
      result.rows.push_back(compare(t, *it->second, options));
  }
  for (const TestDurations& t : before)
    if (!nowByKey.count(t.key)) result.onlyInBaseline.push_back(t.key);
  return result;
}

ComparisonCells comparisonCells(const Comparison& row) {
  return {changeText(row), signedMs(row.shift.shift), intervalText(row.shift),
          pValueText(row.test.pValue)};
}

std::string formatComparison(const BaselineComparison& comparison) {
  const CompareOptions& options = comparison.options;
  std::string out =
      "Against the baseline (Mann-Whitney U, two-sided; ~: p >= " + format("%g", options.alpha) +
      "; shift: Hodges-Lehmann estimate, current - baseline)\n";
  if (!comparison.rows.empty()) {
    constexpr size_t kColumns = 9;
    std::vector<std::array<std::string, kColumns>> rows;
    rows.push_back({"test", "baseline ms", "median ms", "change", "shift ms", "95% interval", "p",
                    "method", "replays"});
    for (const Comparison& row : comparison.rows) {
      ComparisonCells cells = comparisonCells(row);
      rows.push_back({displayText(row.key), std::to_string(row.baselineMedian),
                      std::to_string(row.currentMedian), cells.change, cells.shift, cells.interval,
                      cells.pValue, pValueMethodName(row.test.method),
                      std::to_string(row.baselineReplays) + "/" +
                          std::to_string(row.currentReplays)});
    }
    // Each width ends as that of the widest cell, header included. Only the test name is measured
    // by displayWidth again when it is padded; the other cells use their byte count and so must be
    // plain ASCII, or the unsigned difference could wrap around.
    std::array<size_t, kColumns> widths{};
    for (const auto& row : rows)
      for (size_t i = 0; i < kColumns; ++i) widths[i] = std::max(widths[i], displayWidth(row[i]));
    for (const auto& row : rows) {
      std::string line = row[0];
      pad(line, widths[0] - displayWidth(row[0]));
      for (size_t i = 1; i < kColumns; ++i) {
        // Text columns left-aligned, figures right-aligned; the last column
        // carries no trailing blanks.
        bool left = i == 5 || i == 7;
        pad(line, 2 + (left ? 0 : widths[i] - row[i].size()));
        line += row[i];
        if (left && i + 1 < kColumns) pad(line, widths[i] - row[i].size());
      }
      out += line + "\n";
    }
  }
  appendTests(out, "only in the baseline", comparison.onlyInBaseline);
  appendTests(out, "only in this run", comparison.onlyInCurrent);
  if (options.maxSlowdownPercent) {
    std::vector<std::string> slower;
    for (const Comparison& row : comparison.rows)
      if (row.overSlowdown) slower.push_back(describeSlowdown(row, *options.maxSlowdownPercent));
    if (!slower.empty()) {
      out += "slower than allowed (" + std::to_string(slower.size()) + "):\n";
      for (const std::string& line : slower) out += "  " + line + "\n";
    }
  }
  return out;
}

std::string describeSlowdown(const Comparison& row, double maxSlowdownPercent) {
  std::string text = displayText(row.key) + ": median " + std::to_string(row.currentMedian) +
                     " ms against " + std::to_string(row.baselineMedian) + " ms in the baseline";
  if (row.changePercent) text += ", " + percentText(*row.changePercent);
  return text + " (p=" + pValueText(row.test.pValue) + "), more than the allowed " +
         format("%g", maxSlowdownPercent) + "% slowdown";
}

bool parsePercent(std::string_view text, double& percent, std::string& error) {
  std::string_view number = text;
  // At most one percent sign is dropped, so "%" alone leaves an empty number, which parseDecimal
  // rejects, and "10%%" fails too.
  if (!number.empty() && number.back() == '%') number.remove_suffix(1);
  double value = 0;
  if (!parseDecimal(number, value) || value < 0) {
    error = "the percentage \"" + displayText(text) +
            "\" is not a number of 0 or more (for example 10 or 2.5%)";
    return false;
  }
  percent = value;
  return true;
}

bool parseAlpha(std::string_view text, double& alpha, std::string& error) {
  double value = 0;
  // Both ends are excluded, and no percent sign is taken: "5%" fails, "0.05" passes.
  if (!parseDecimal(text, value) || value <= 0 || value >= 1) {
    error = "the significance level \"" + displayText(text) +
            "\" is not a number between 0 and 1 (for example 0.05)";
    return false;
  }
  alpha = value;
  return true;
}

}  // namespace quenda::report
