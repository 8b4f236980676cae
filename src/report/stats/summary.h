// The spread of a test's durations.
#ifndef QUENDA_REPORT_STATS_SUMMARY_H_
#define QUENDA_REPORT_STATS_SUMMARY_H_

#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <optional>
#include <span>
#include <vector>

#include "runfiles/replay_records.h"

namespace quenda::report {

/// A Sample's span when the replay has no record (a large run holds many
/// samples, so the span is no std::optional).
constexpr int64_t kNoSpan = INT64_MIN;

struct Sample {
  int64_t iteration = 0;
  int64_t duration = 0;  // whole ms, as the metrics file holds it
  // The span in microseconds from the replay record of the same fetch, or
  // kNoSpan. (Its phases are kept per test, in TestReport::phases.)
  int64_t spanUs = kNoSpan;
};

inline bool hasSpan(const Sample& s) { return s.spanUs != kNoSpan; }

/// Microseconds are held within +-2^61, so that the statistics can add and
/// subtract any two of them; a run file may hold any 64-bit figure.
constexpr int64_t kMostMicros = int64_t{1} << 61;
inline int64_t clampMicros(int64_t us) {
  return us > kMostMicros ? kMostMicros : us < -kMostMicros ? -kMostMicros : us;
}
inline int64_t msToMicros(int64_t ms) {
  return ms > kMostMicros / 1000 ? kMostMicros : ms < -kMostMicros / 1000 ? -kMostMicros : ms * 1000;
}

/// The sample's duration in microseconds: its span, else its whole ms.
inline int64_t microsOf(const Sample& s) { return hasSpan(s) ? s.spanUs : msToMicros(s.duration); }

struct DurationStats {
  int64_t min = 0, median = 0, p90 = 0, p99 = 0, max = 0;  // whole ms of the metrics file
  // The same figures in microseconds, from the spans where there are some.
  int64_t minUs = 0, medianUs = 0, p90Us = 0, p99Us = 0, maxUs = 0;
  bool precise = false;  // every sample has its span
};

/// The nearest-rank percentile `percent` (1 to 100) of `sorted`, which is
/// sorted ascending and not empty: the value at rank ceil(percent/100 * n),
/// counting from 1.
int64_t nearestRank(const std::vector<int64_t>& sorted, int percent);

/// The stats of `samples`, which are not empty.
DurationStats durationStats(std::span<const Sample> samples);

/// Microseconds as milliseconds for people: one decimal under 10 ms when
/// they were measured to the microsecond ("0.4", "12"), whole otherwise.
std::string msText(int64_t micros, bool precise);

/// min, median, p90, p99 and max as the tables show them: from the spans
/// where every sample has one, else the whole ms.
std::array<std::string, 5> statsTexts(const DurationStats& stats);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_STATS_SUMMARY_H_
