// A test's run judged against its own history: its median against a
// prediction interval of the last stable stretch of the same test, a change
// confirmed by two runs in a row outside it, and the retrospective change
// points that mark where each stretch began.
//
// Everything is on the logarithm of the run medians, so that a page of 20 ms
// and one of 2 s spread alike in percent, and is a function of the history
// alone: the same history always gives the same verdict.
#ifndef QUENDA_REPORT_HISTORY_VERDICT_H_
#define QUENDA_REPORT_HISTORY_VERDICT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quenda::report::history {

/// The rule's constants. The defaults are the rule quenda-report judges by;
/// bench/history_verdict_bench.cc compares them with others on simulated
/// histories (quenda-report(1), HISTORY, says why these).
struct Rule {
  size_t minStretch = 5;      // runs a stretch needs before it judges: fewer is learning
  size_t confirmRuns = 2;     // runs in a row outside the interval that confirm a change
  double coverage = 0.99;     // of the two-sided prediction interval
  /// How the stretch's spread is measured: the standard deviation of its runs
  /// within 3.5 MADs of its median (a run far off alone moves it little),
  /// the MAD alone, or the standard deviation of every run.
  enum class Spread { kClippedDeviation, kMad, kDeviation } spread = Spread::kClippedDeviation;
  size_t window = 60;         // the stretch's last runs that the interval is made of
  double changeAlpha = 0.001; // of the retrospective change points' rank test
};

enum class State {
  kLearning,   // the stretch has fewer than minStretch runs
  kPassed,     // inside the interval
  kExcursion,  // outside, alone: a warning
  kSlower,     // a change confirmed by this run: fails
  kFaster,     // the same, faster: a note
};

/// A prediction interval of the next run's median, in microseconds, from the
/// runs [begin, end) of a stretch.
struct Interval {
  size_t begin = 0, end = 0;
  double centerUs = 0, lowUs = 0, highUs = 0;
};

struct ChangePoint {
  size_t at = 0;          // the first run of the new stretch
  bool settings = false;  // the settings changed there, rather than the durations
  double percent = 0;     // the new stretch's median against the one before
};

struct Verdict {
  State state = State::kLearning;
  /// The interval the current run was judged against; none while learning a
  /// stretch of too few runs.
  bool judged = false;
  Interval interval;
  size_t stretchBegin = 0;  // the first run of the current run's stretch
  size_t stretchRuns = 0;   // its runs before the current one
  /// A change since run `since` (confirmed now, or earlier and still being
  /// learned): the shift in percent with its interval at the coverage.
  bool changed = false;
  bool changeSlower = false;
  size_t since = 0;
  double percent = 0, lowPercent = 0, highPercent = 0;
  /// The current run against the interval's center, in percent.
  double currentPercent = 0;
  /// Every stretch's start in the history before the current run: where the
  /// settings changed and the retrospective change points.
  std::vector<ChangePoint> changePoints;
};

/// Judges the last of `mediansUs` (one per run, oldest first, each > 0) given
/// each run's `segment`: runs of different settings never share a stretch.
/// Both have the same size, at least 1.
Verdict judge(const std::vector<double>& mediansUs, const std::vector<uint32_t>& segment,
              const Rule& rule = {});

/// The change points of `values` (logarithms of medians) by binary
/// segmentation with Pettitt's rank test at `alpha`, each segment at least
/// `minSegment` long; sorted. Rank-based, so a run far off alone moves none.
std::vector<size_t> changePoints(const std::vector<double>& values, size_t minSegment, double alpha);

/// The quantile of Student's t distribution with `df` degrees of freedom.
double studentQuantile(double p, double df);

}  // namespace quenda::report::history

#endif  // QUENDA_REPORT_HISTORY_VERDICT_H_
