// An inline SVG chart of one test's durations per iteration.
#ifndef QUENDA_REPORT_CHART_H_
#define QUENDA_REPORT_CHART_H_

#include <string>
#include <vector>

#include "report/summary.h"

namespace quenda::report {

/// An <svg class="chart"> element: the iteration across, the duration in ms
/// upwards from 0 (or from the smallest duration, when one is negative), a
/// line through the samples in iteration order and, up to a few hundred
/// samples, a dot with a tooltip per sample. Empty for no sample.
std::string durationChartSvg(const std::vector<Sample>& samples);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_CHART_H_
