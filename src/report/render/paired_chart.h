// An inline SVG chart of one test's pairs in an interleaved run: each pair's
// new duration against its old one, as a percentage, in the order the run
// played them, with the estimated shift and its 95% interval across. A drift
// that moved both sides leaves the dots where they are; a slower new side
// lifts them all.
#ifndef QUENDA_REPORT_RENDER_PAIRED_CHART_H_
#define QUENDA_REPORT_RENDER_PAIRED_CHART_H_

#include <string>

#include "report/model/paired.h"

namespace quenda::report {

/// A <svg class="paired-chart"> element: the pair across, new/old - 1 in
/// percent upwards, a line at 0, a band for the interval and a line for the
/// shift, and a dot with a tooltip per pair (filled when the new side went
/// first, hollow when the old one did). Empty for a test without pairs.
std::string pairedChartSvg(const PairedTest& test);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_RENDER_PAIRED_CHART_H_
