/*
 * Draws one test's medians over its runs as an inline SVG line chart. The function first settles
 * the scale from the medians and the predicted interval, then sets up small functions that map a
 * point to x, a duration to y and a point to its run's name, and appends the elements through
 * them. Later SVG elements paint over earlier ones, so shading comes first, then change points,
 * interval, axes and line, with the current run's dot on top. Durations come in microseconds while
 * the axis is in milliseconds.
 */
#include "report/render/trend_chart.h"

#include <algorithm>
#include <cstdio>

#include "report/render/chart.h"
#include "report/render/history_rows.h"
#include "report/text/escape.h"

namespace quenda::report {
namespace {

constexpr double kWidth = 420, kHeight = 160;
constexpr double kLeft = 48, kRight = 12, kTop = 10, kBottom = 34;
// The plot area comes to 360 by 116: 420 - 48 - 12 across and 160 - 10 - 34 down.
constexpr double kPlotWidth = kWidth - kLeft - kRight, kPlotHeight = kHeight - kTop - kBottom;
// Beyond this many runs the dots of earlier runs are left out; the line and the current run's dot
// remain.
constexpr size_t kMaxDots = 300;

std::string number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

}  // namespace

// runIds must cover every index in view.runs, and view.runs must have an entry per median, since
// the names are looked up without a range check.
std::string trendChartSvg(const TestHistoryView& view, const std::vector<std::string>& runIds) {
  const std::vector<double>& m = view.mediansUs;
  const history::Verdict& v = view.verdict;
  if (m.empty()) return "";
  const size_t n = m.size();
  double lowUs = *std::min_element(m.begin(), m.end()), highUs = *std::max_element(m.begin(), m.end());
  // The predicted interval widens the scale, so that its band fits in the plot even when it
  // reaches past the medians.
  if (v.judged) {
    lowUs = std::min(lowUs, v.interval.lowUs);
    highUs = std::max(highUs, v.interval.highUs);
  }
  // Whole milliseconds, with 1 added so that high lies above low even when all medians are equal:
  // 40200 us alone gives 40 and 41. y() divides by their difference.
  int64_t low = static_cast<int64_t>(lowUs / 1000), high = static_cast<int64_t>(highUs / 1000) + 1;
  std::vector<int64_t> ticks = axisTicks(low, high);
  // A single run stands in the middle, at 228, where n - 1 would be a division by zero. Four runs
  // stand at 48, 168, 288 and 408.
  auto x = [&](double point) {
    return n == 1 ? kLeft + kPlotWidth / 2 : kLeft + kPlotWidth * point / static_cast<double>(n - 1);
  };
  // Takes microseconds. SVG's y grows downwards, hence the 1 minus: high maps to the top edge, low
  // to the bottom.
  auto y = [&](double us) {
    return kTop + kPlotHeight * (1 - (us / 1000 - static_cast<double>(low)) /
                                         static_cast<double>(high - low));
  };
  auto runName = [&](size_t point) { return htmlEscape(displayText(runIds[view.runs[point]])); };
  const double step = n > 1 ? kPlotWidth / static_cast<double>(n - 1) : kPlotWidth;
  // A run's share of the plot reaches halfway to its neighbours and is cut off at the edges. Of
  // four runs, the second covers 108 to 228 and the first starts at 48; a single run covers the
  // whole width.
  auto left = [&](size_t point) { return std::max(kLeft, x(static_cast<double>(point)) - step / 2); };
  auto right = [&](size_t point) {
    return std::min(kLeft + kPlotWidth, x(static_cast<double>(point)) + step / 2);
  };

  std::string svg = "<svg class=\"trend\" width=\"" + number(kWidth) + "\" height=\"" +
                    number(kHeight) + "\" viewBox=\"0 0 " + number(kWidth) + " " +
                    number(kHeight) + "\" role=\"img\" aria-label=\"median in ms per run\">\n";
  // The stretches, shaded in turn, and the change points where they begin.
  std::vector<size_t> starts = {0};
  // Takes strictly rising positions inside the data, so no stretch is empty. With 10 runs, change
  // points at 4, 4 and 12 give the starts 0 and 4.
  for (const history::ChangePoint& p : v.changePoints)
    if (p.at > starts.back() && p.at < n) starts.push_back(p.at);
  // A confirmed change at 7 would then add a third start, for stretches of 4, 3 and 3 runs.
  if (v.changed && v.since > starts.back() && v.since < n) starts.push_back(v.since);
  for (size_t s = 0; s < starts.size(); ++s) {
    // end is one past the stretch's last run, which is why the right edge is taken at end - 1.
    size_t end = s + 1 < starts.size() ? starts[s + 1] : n;
    svg += "<rect class=\"stretch stretch-" + std::to_string(s % 2) + "\" x=\"" +
           number(left(starts[s])) + "\" y=\"" + number(kTop) + "\" width=\"" +
           number(right(end - 1) - left(starts[s])) + "\" height=\"" + number(kPlotHeight) +
           "\"><title>stretch from run " + runName(starts[s]) + ", " +
           std::to_string(end - starts[s]) + " runs</title></rect>\n";
  }
  for (const history::ChangePoint& p : v.changePoints) {
    // A point past the last run has no place on the axis, and runName would read beyond view.runs.
    if (p.at >= n) continue;
    char percent[32];
    std::snprintf(percent, sizeof percent, "%+.0f%%", p.percent);
    svg += std::string("<path class=\"change-point") + (p.settings ? " settings" : "") +
           "\" d=\"M" + number(left(p.at)) + " " + number(kTop) + "v" + number(kPlotHeight) +
           "\"><title>run " + runName(p.at) + ": " +
           (p.settings ? std::string("new settings") : std::string("a change of ") + percent) +
           "</title></path>\n";
  }
  if (v.changed && v.since < n)
    svg += "<path class=\"change-point confirmed\" d=\"M" + number(left(v.since)) + " " +
           number(kTop) + "v" + number(kPlotHeight) + "\"><title>" +
           (v.changeSlower ? "slower" : "faster") + " since run " + runName(v.since) +
           "</title></path>\n";
  // The band runs from the interval's first run to the current one. Its top is y of the upper
  // bound, as larger values lie higher.
  if (v.judged)
    svg += "<rect class=\"interval\" x=\"" + number(left(v.interval.begin)) + "\" y=\"" +
           number(y(v.interval.highUs)) + "\" width=\"" +
           number(right(n - 1) - left(v.interval.begin)) + "\" height=\"" +
           number(y(v.interval.lowUs) - y(v.interval.highUs)) + "\"><title>predicted " +
           historyMs(v.interval.lowUs) + " to " + historyMs(v.interval.highUs) +
           " ms</title></rect>\n";
  // Axes.
  const double bottom = kTop + kPlotHeight;
  for (int64_t t : ticks) {
    // Ticks are in milliseconds, so they are multiplied by 1000 for y().
    svg += "<path class=\"grid\" d=\"M" + number(kLeft) + " " + number(y(double(t) * 1000)) + "H" +
           number(kLeft + kPlotWidth) + "\"/>\n";
    svg += "<text class=\"tick y\" x=\"" + number(kLeft - 5) + "\" y=\"" +
           number(y(double(t) * 1000) + 3.5) + "\" text-anchor=\"end\">" + std::to_string(t) +
           "</text>\n";
  }
  svg += "<path class=\"axis\" d=\"M" + number(kLeft) + " " + number(kTop) + "V" + number(bottom) +
         "H" + number(kLeft + kPlotWidth) + "\"/>\n";
  svg += "<text class=\"tick x\" x=\"" + number(kLeft) + "\" y=\"" + number(bottom + 14) +
         "\" text-anchor=\"start\">" + runName(0) + "</text>\n";
  // With one run, both ends of the axis would carry the same name.
  if (n > 1)
    svg += "<text class=\"tick x\" x=\"" + number(kLeft + kPlotWidth) + "\" y=\"" +
           number(bottom + 14) + "\" text-anchor=\"end\">" + runName(n - 1) + "</text>\n";
  svg += "<text class=\"label\" x=\"" + number(kLeft + kPlotWidth / 2) + "\" y=\"" +
         number(kHeight - 3) + "\" text-anchor=\"middle\">run</text>\n";
  svg += "<text class=\"label\" transform=\"translate(11 " + number(kTop + kPlotHeight / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">ms</text>\n";
  // The medians.
  svg += "<polyline class=\"medians\" points=\"";
  for (size_t i = 0; i < n; ++i)
    svg += (i ? " " : "") + number(x(double(i))) + "," + number(y(m[i]));
  svg += "\"/>\n";
  // Stops before the last run, which gets its own larger dot below at any number of runs.
  if (n <= kMaxDots)
    for (size_t i = 0; i + 1 < n; ++i)
      svg += "<circle class=\"run\" cx=\"" + number(x(double(i))) + "\" cy=\"" + number(y(m[i])) +
             "\" r=\"2\"><title>run " + runName(i) + ": " + historyMs(m[i]) +
             " ms</title></circle>\n";
  svg += "<circle class=\"current\" cx=\"" + number(x(double(n - 1))) + "\" cy=\"" +
         number(y(m[n - 1])) + "\" r=\"4.5\"><title>this run, " + runName(n - 1) + ": " +
         historyMs(m[n - 1]) + " ms</title></circle>\n";
  return svg + "</svg>";
}

}  // namespace quenda::report
