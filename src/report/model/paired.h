// The paired verdict of an interleaved run: per test, whether the new side
// is slower than the old one, pair by pair, and whether it answers the same.
//
// A pair is the old and the new side's replay of one test in one iteration
// of one user, fetched back to back. Its difference is d = ln(new / old):
// a drift of the machine that slows both fetches alike cancels out. The
// pairs of every user of every run directory are tested together with the
// Wilcoxon signed-rank test, and the shift is the Hodges-Lehmann estimate
// of the Walsh averages, shown as a percentage (see wilcoxon.h).
//
// The durations are the microsecond spans of the replay records where both
// replays of a pair have one, else the whole milliseconds of the metrics
// files, a 0 taken as 0.5 (a replay under half a millisecond); the ratio of
// a pair needs no common unit across pairs.
//
// The content side compares each test's last new reply with the last old
// one, through the masks. A line that differs is a change unless the old
// side differs from itself there: a line that the old side's results lines
// or its own diff against its recording show as varying.
#ifndef QUENDA_REPORT_PAIRED_H_
#define QUENDA_REPORT_PAIRED_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/model/report_model.h"
#include "report/stats/wilcoxon.h"
#include "runfiles/pair_records.h"
#include "runfiles/replay_records.h"

namespace quenda::report {

struct PairedOptions {
  double alpha = 0.05;
  /// A significant slowdown of more than this percentage fails the test;
  /// none: every significant slowdown does.
  std::optional<double> maxSlowdownPercent;
  /// ... and only when the shift at the old side's median is at least this.
  double minShiftMs = 1;
  /// An inconclusive test is a note instead of a failure.
  bool allowInconclusive = false;
};

/// One pair, in the order the run played them.
struct PairPoint {
  std::string user;
  int64_t iteration = 0;
  double oldMs = 0, newMs = 0;
  bool micros = false;   // from the replay records' spans
  bool newFirst = false;
  std::optional<bool> knownOrder;  // false when the order is not recorded (--paired)
};

/// d = ln(new / old) of a pair. A whole-ms duration of 0 was under half a
/// millisecond and counts as 0.5 ms; a span of 0 us as 0.5 us.
double pairLogRatio(const PairPoint& pair);

enum class PairedVerdict { kPassed, kSlower, kInconclusive };

struct PairedTest {
  std::string name;            // the test name, the same on both sides
  std::string oldKey, newKey;  // the keys of its run files
  std::vector<PairPoint> points;
  size_t incomplete = 0;  // pairs with a side that has no duration
  size_t microPairs = 0;  // pairs timed in microseconds
  double oldMedianMs = 0, newMedianMs = 0;
  SignedRank test;
  PairedShift shift;  // of ln(new/old)
  double shiftPercent = 0;
  std::optional<double> lowPercent, highPercent;  // the 95% interval, as percentages
  double shiftMs = 0;  // the shift at the old side's median
  bool significant = false;
  PairedVerdict verdict = PairedVerdict::kPassed;
  std::string why;  // a sentence for a slower or inconclusive test
  // The content side, over every run directory.
  size_t changedLines = 0;      // new against old, beyond the old side's own variation
  size_t explainedLines = 0;    // differing lines the old side's variation accounts for
  std::optional<ReplyDiff> diff;  // the last directory's with a change, or with a difference
};

struct PairedRun {
  std::string oldArg, newArg;  // as the pairs name them
  std::vector<std::string> pairFiles;  // as shown; none with --paired
  std::vector<PairedTest> tests;
  std::vector<std::string> onlyInOld, onlyInNew;  // test names skipped by the run
  PairedOptions options;
};

/// Where the pairs come from: the pair records of the run directories, or
/// (with --paired) the metrics lines of the two workspace arguments.
struct PairSource {
  std::optional<std::pair<std::string, std::string>> arguments;  // --paired OLD NEW
};

/// Reads the pair and replay records of the model's run directories (every
/// file read goes to `inputs`, damaged lines to model.problems), pairs the
/// replays and judges each test. Returns none when there are no pairs to
/// judge: no pair records and no --paired. Adds the findings of the slower,
/// inconclusive, changed and skipped tests to the model's tests; a skipped
/// test that the run files do not otherwise have gets a test of its own.
std::optional<PairedRun> analyzePairs(ReportModel& model, const PairSource& source,
                                      const PairedOptions& options,
                                      const std::filesystem::path& workDir,
                                      std::vector<std::filesystem::path>& inputs,
                                      const ReplyReader& readReply);

/// The test of one list of pairs under `options`: the statistics, the shift
/// and the verdict. The content figures are left alone.
void judgePairs(PairedTest& test, const PairedOptions& options);

/// The paired section of the plain-text report: a title line, one row per
/// test (test, pairs, old and new median, shift with its interval, p,
/// method, verdict, changed lines) and the skipped tests.
std::string formatPaired(const PairedRun& paired);

/// A row's figures as text: "+5.2%", "[+3.1%, +7.4%]" ("-" without one),
/// "0.0012", and the verdict word ("passed", "SLOWER", "inconclusive").
struct PairedCells {
  std::string shift, interval, pValue, verdict;
};
PairedCells pairedCells(const PairedTest& test);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_PAIRED_H_
