// Duration limits that a play run must keep: "--max STAT=MS" for every test,
// "--max TEST:STAT=MS" for one, or the same one a line in a file. A test whose
// figure is over its limit fails the check.
//
// STAT is one of min, median, p90, p99 and max (the report's nearest-rank
// figures), MS a whole number of milliseconds, optionally followed by "ms".
// Blanks around STAT, "=" and MS are allowed; the test is taken as written.
// A test key may itself hold ':' and '=' (the workspace argument is a path,
// "dir/tests.txt"), and STAT=MS never holds a ':', so a limit text with a ':' names
// a test: everything before its last ':'.
//
// Which limit applies: for each statistic, the last limit naming the test, or
// else the last limit for every test. So a file of general limits can be
// followed by a looser limit for one known slow test.
#ifndef QUENDA_REPORT_STATS_THRESHOLDS_H_
#define QUENDA_REPORT_STATS_THRESHOLDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/stats/summary.h"

namespace quenda::report {

enum class Stat { Min, Median, P90, P99, Max };

/// "min", "median", "p90", "p99" or "max".
const char* statName(Stat stat);

/// The figure of `stats` that `stat` names.
int64_t statValue(const DurationStats& stats, Stat stat);

struct Threshold {
  std::optional<std::string> test;  // the test key; none: every test
  Stat stat = Stat::Median;
  int64_t limit = 0;   // ms; a figure above it fails
  std::string origin;  // the limit text as given, or "file:line" for a line of a file
};

/// Parses one limit text, STAT=MS or TEST:STAT=MS. On failure returns false and
/// puts into `error` a message that quotes the text and says what is wrong.
bool parseThreshold(std::string_view given, Threshold& threshold, std::string& error);

/// The thresholds of a file's text: one limit a line; blank lines and lines
/// whose first non-blank character is '#' are skipped (so a test key that
/// begins with '#' can only be given on the command line); one "\r" at the
/// end of a line is tolerated. Each line that does not parse is skipped and
/// named in `problems` as "file:line: message".
std::vector<Threshold> readThresholds(std::string_view text, const std::string& fileName,
                                      std::vector<std::string>& problems);

/// The limit that applies to `key` for `stat` (see above), if any.
std::optional<int64_t> limitFor(const std::vector<Threshold>& thresholds, std::string_view key,
                                Stat stat);

/// A figure over its limit.
struct Breach {
  std::string test;
  Stat stat = Stat::Median;
  int64_t figure = 0, limit = 0;  // ms
  std::string origin;             // of the threshold that applied
};

/// The limits that the test `key` with figures `stats` is over, in the order
/// min, median, p90, p99, max.
std::vector<Breach> checkThresholds(const std::vector<Threshold>& thresholds, std::string_view key,
                                    const DurationStats& stats);

/// One line for a breach: the test (through displayText), the statistic, its
/// figure and the limit with where it came from, e.g.
///   tests.txtslow: p90 252 ms is over the limit of 200 ms (p90=200)
std::string describeBreach(const Breach& breach);

/// The thresholds that name a test which is not among `keys`; a caller should
/// report them, since a misspelt test would otherwise never be checked.
std::vector<Threshold> thresholdsForOtherTests(const std::vector<Threshold>& thresholds,
                                               const std::vector<std::string>& keys);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_STATS_THRESHOLDS_H_
