// An inline SVG chart of every test's median duration as a horizontal bar,
// the baseline run's median beside it where there is one, and a mark at the
// test's median limit where one is set.
#ifndef QUENDA_REPORT_RENDER_MEDIAN_CHART_H_
#define QUENDA_REPORT_RENDER_MEDIAN_CHART_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quenda::report {

struct MedianBar {
  std::string key;                       // the test key, as the run files hold it
  double median = 0;                     // ms, this run (to the microsecond from spans)
  std::optional<double> baselineMedian;  // ms, the baseline run
  std::optional<double> limit;           // ms, the median limit that applies
};

/// An <svg class="median-chart"> element (no namespace attribute, for
/// inlining in a page): one row per bar in the given order, the key as its
/// label (through displayText and HTML-escaped; long keys cut short, whole in
/// the row's tooltip), a labelled ms axis with round tick values (tenths of a
/// ms and below for fast pages; figures under 10 ms with one decimal) from 0 (or
/// from the smallest value, when one is negative), and a legend. Empty for
/// no bar.
std::string medianChartSvg(const std::vector<MedianBar>& bars);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_RENDER_MEDIAN_CHART_H_
