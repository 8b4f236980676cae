/*
 * Sorts the samples' durations twice, as whole milliseconds and as microseconds, reads percentiles
 * off each sorted copy by rank, and turns one of the two sets into text, depending on whether
 * every sample has a span.
 */
#include "report/stats/summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quenda::report {

int64_t nearestRank(const std::vector<int64_t>& sorted, int percent) {
  size_t n = sorted.size();
  // For 50 percent of 4 values this is (200 + 99) / 100 = 2, so the median is the lower middle
  // value, never an average.
  size_t rank = (static_cast<size_t>(percent) * n + 99) / 100;  // ceil(percent * n / 100)
  return sorted[std::clamp<size_t>(rank, 1, n) - 1];
}

DurationStats durationStats(std::span<const Sample> samples) {
  std::vector<int64_t> sorted, micros;
  sorted.reserve(samples.size());
  micros.reserve(samples.size());
  DurationStats stats;
  stats.precise = true;
  for (const Sample& s : samples) {
    sorted.push_back(s.duration);
    micros.push_back(microsOf(s));
    // One sample without a span clears this for the whole set, since its microseconds are only
    // scaled-up whole milliseconds.
    stats.precise = stats.precise && hasSpan(s);
  }
  std::sort(sorted.begin(), sorted.end());
  std::sort(micros.begin(), micros.end());
  stats.min = sorted.front();
  stats.median = nearestRank(sorted, 50);
  stats.p90 = nearestRank(sorted, 90);
  stats.p99 = nearestRank(sorted, 99);
  stats.max = sorted.back();
  stats.minUs = micros.front();
  stats.medianUs = nearestRank(micros, 50);
  stats.p90Us = nearestRank(micros, 90);
  stats.p99Us = nearestRank(micros, 99);
  stats.maxUs = micros.back();
  return stats;
}

std::string msText(int64_t micros, bool precise) {
  double ms = static_cast<double>(micros) / 1000;
  char text[32];
  // The limit is tested before rounding, so 9960 us gives "10.0" but 10000 us gives "10".
  std::snprintf(text, sizeof text, precise && std::fabs(ms) < 10 ? "%.1f" : "%.0f", ms);
  return text;
}

std::array<std::string, 5> statsTexts(const DurationStats& s) {
  if (!s.precise)
    return {std::to_string(s.min), std::to_string(s.median), std::to_string(s.p90),
            std::to_string(s.p99), std::to_string(s.max)};
  return {msText(s.minUs, true), msText(s.medianUs, true), msText(s.p90Us, true),
          msText(s.p99Us, true), msText(s.maxUs, true)};
}

}  // namespace quenda::report
