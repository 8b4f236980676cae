/*
 * Builds the table in two passes, because a column's width is known only once all its cells are
 * text. The first turns the header and the tests into rows of strings and adds up the totals; the
 * second pads the rows to the widest cell of each column.
 */
#include "report/table.h"

#include <algorithm>
#include <array>

#include "report/escape.h"

namespace quenda::report {
namespace {

constexpr std::array<const char*, 7> kNumberHeaders = {
    "replays", "failed lines", "min ms", "median ms", "p90 ms", "p99 ms", "max ms"};

void pad(std::string& out, size_t width) { out.append(width, ' '); }

std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string formatSummaryTable(const std::vector<TestSummary>& tests) {
  std::vector<std::array<std::string, 8>> rows;
  // Sets the first cell alone; the other seven start empty and are filled from kNumberHeaders.
  rows.push_back({"test"});
  std::copy(kNumberHeaders.begin(), kNumberHeaders.end(), rows.back().begin() + 1);
  size_t replays = 0, failed = 0;
  for (const TestSummary& t : tests) {
    replays += t.samples.size();
    failed += t.failedLines;
    std::array<std::string, 8> row{displayText(t.key), std::to_string(t.samples.size()),
                                   std::to_string(t.failedLines)};
    if (t.stats) {
      const DurationStats& s = *t.stats;
      // Must keep the order of the last five headers.
      int64_t values[] = {s.min, s.median, s.p90, s.p99, s.max};
      for (size_t i = 0; i < 5; ++i) row[3 + i] = std::to_string(values[i]);
    } else {
      for (size_t i = 3; i < 8; ++i) row[i] = "-";
    }
    rows.push_back(std::move(row));
  }

  std::array<size_t, 8> widths{};
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], displayWidth(row[i]));

  std::string out;
  for (const auto& row : rows) {
    std::string line = row[0];
    pad(line, widths[0] - displayWidth(row[0]));
    for (size_t i = 1; i < row.size(); ++i) {
      // Bytes equal columns here because these cells are ASCII. A "2" under "replays" gets 2 + 7 -
      // 1 = 8 spaces, and the widest cell keeps a gap of two.
      pad(line, 2 + widths[i] - row[i].size());  // numbers right-aligned
      line += row[i];
    }
    out += line + "\n";
  }
  out += plural(tests.size(), "test", "tests") + ", " + plural(replays, "replay", "replays") +
         ", " + plural(failed, "failed line", "failed lines") + "\n";
  return out;
}

}  // namespace quenda::report
