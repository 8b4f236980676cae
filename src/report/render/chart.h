// An inline SVG chart of one test's durations per iteration.
#ifndef QUENDA_REPORT_RENDER_CHART_H_
#define QUENDA_REPORT_RENDER_CHART_H_

#include <cstdint>
#include <string>
#include <vector>

#include "report/stats/summary.h"

namespace quenda::report {

/// Round tick values for an axis from `low` to `high` (integers, low <=
/// high): steps of 1, 2 or 5 times a power of ten, about four of them, the
/// first at or above `low` and the last at or below `high`.
std::vector<int64_t> axisTicks(int64_t low, int64_t high);

/// The samples of one line of a chart: one user's.
struct ChartSeries {
  std::string label;  // bytes, shown escaped in a legend when there are several series
  std::vector<Sample> samples;
};

/// A small <svg class="chart"> element: the iteration across, the duration
/// in ms upwards from 0 (or from the smallest duration, when one is
/// negative), both axes with labelled ticks, a line per series through its
/// samples in iteration order and, up to a few hundred samples, a dot with a
/// tooltip per sample. Empty for no sample.
std::string durationChartSvg(const std::vector<ChartSeries>& series);
std::string durationChartSvg(const std::vector<Sample>& samples);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_RENDER_CHART_H_
