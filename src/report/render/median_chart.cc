/*
 * Draws the medians as an SVG string in two passes over the bars. The first finds the range of all
 * medians, baselines and limits, from which a round tick step and the ends of the axis follow; the
 * second writes one group per test, placed by the same x mapping as the ticks. Durations become
 * whole microseconds at the start, so ticks and axis ends are exact integers. The lambdas append
 * to the one string, so the order of calls is also the painting order.
 */
#include "report/render/median_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/text/escape.h"
#include "report/stats/summary.h"

namespace quenda::report {
namespace {

// In SVG units. The plot gets 720 - 220 - 80 = 420 of the width; the right margin leaves room for
// the figures written after the longest bar.
constexpr double kWidth = 720;
constexpr double kLabelWidth = 220, kRight = 80, kTop = 30, kBottom = 40;
// The heights follow from the offsets used in the rows: the median bar ends 16 units down, the
// baseline bar 23, so changing either bar means checking these.
constexpr double kRowHeight = 18, kRowHeightWithBaseline = 26;
constexpr size_t kMaxLabelCodePoints = 30;
constexpr int kTargetTicks = 5;
constexpr const char* kCurrentFill = "#3b6ea5";
constexpr const char* kBaselineFill = "#a8b4c0";
constexpr const char* kLimitStroke = "#c0392b";

std::string number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

// The first `limit` code points of valid UTF-8 `text`, with "…" when cut.
std::string shortened(const std::string& text, size_t limit) {
  // Bytes of the form 10xxxxxx continue a code point and are not counted, so the cut falls before
  // a whole one. With a limit of 2, "ab" stays as it is and "abc" becomes "ab…".
  size_t codePoints = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (codePoints++ == limit) return text.substr(0, i) + "\u2026";
  }
  return text;
}

// A round step (1, 2 or 5 times a power of ten, at least 1 us) that cuts
// `span` (us) into about kTargetTicks parts.
int64_t tickStep(int64_t span) {
  // The integer division drops the remainder: a span of 251000 us holds 5.02 steps of 50000, which
  // passes as 5, and the axis rounded up to 300000 then has six parts.
  int64_t step = 1;
  while (true) {
    for (int64_t factor : {1, 2, 5})
      if (span / (step * factor) <= kTargetTicks) return step * factor;
    step *= 10;
  }
}

// C++ division rounds towards zero, so a negative value with a remainder needs one step less:
// -3000 with step 5000 gives q = 0, then -1, hence -5000. `step` must be positive.
int64_t floorTo(int64_t value, int64_t step) {
  int64_t q = value / step;
  if (value % step != 0 && value < 0) --q;
  return q * step;
}

int64_t ceilTo(int64_t value, int64_t step) { return -floorTo(-value, step); }

// The clamp comes before the rounding, because llround has no defined result for a value beyond
// its integer type.
int64_t micros(double ms) {
  double us = std::clamp(ms * 1000, -static_cast<double>(kMostMicros), static_cast<double>(kMostMicros));
  return std::llround(us);
}

// A figure in us as ms: one decimal under 10 ms, unless it is whole.
std::string msLabel(int64_t us) {
  // 412 us gives "0.4", 9000 gives "9" and 12400 gives "12".
  char buffer[32];
  double ms = static_cast<double>(us) / 1000;
  bool tenths = us % 1000 != 0 && std::fabs(ms) < 10;
  std::snprintf(buffer, sizeof buffer, tenths ? "%.1f" : "%.0f", ms);
  return buffer;
}

}  // namespace

std::string medianChartSvg(const std::vector<MedianBar>& bars) {
  if (bars.empty()) return "";
  bool anyBaseline = false, anyLimit = false;
  // Starting both ends at 0 keeps zero on the axis, which the bars need as their base.
  int64_t low = 0, high = 0;
  for (const MedianBar& bar : bars) {
    for (const std::optional<double>& v :
         {std::optional<double>(bar.median), bar.baselineMedian, bar.limit}) {
      if (!v) continue;
      low = std::min(low, micros(*v));
      high = std::max(high, micros(*v));
    }
    anyBaseline |= bar.baselineMedian.has_value();
    anyLimit |= bar.limit.has_value();
  }
  const int64_t step = tickStep(std::max<int64_t>(high - low, 1));
  low = floorTo(low, step);
  // `low` is rounded first, as this line builds on it. With all figures at 0 both ends would be 0
  // and x would divide by zero; the axis is then one step long instead.
  high = std::max(ceilTo(high, step), low + step);

  const double rowHeight = anyBaseline ? kRowHeightWithBaseline : kRowHeight;
  const double plotLeft = kLabelWidth, plotWidth = kWidth - kLabelWidth - kRight;
  const double plotHeight = rowHeight * static_cast<double>(bars.size());
  const double height = kTop + plotHeight + kBottom;
  // On an axis from 0 to 300000 us, 200000 lands at 220 + 420 * 2/3 = 500.
  auto x = [&](int64_t us) {
    return plotLeft + plotWidth * static_cast<double>(us - low) / static_cast<double>(high - low);
  };

  std::string svg = "<svg class=\"median-chart\" width=\"" + number(kWidth) + "\" height=\"" +
                    number(height) + "\" viewBox=\"0 0 " + number(kWidth) + " " + number(height) +
                    "\" role=\"img\" aria-label=\"median duration per test\" font-size=\"11\">\n";
  // `escaped` goes into the markup unchanged, so texts from the run must be HTML-escaped by the
  // caller.
  auto text = [&](double tx, double ty, const char* anchor, const std::string& escaped,
                  const char* cls) {
    svg += "<text class=\"" + std::string(cls) + "\" x=\"" + number(tx) + "\" y=\"" + number(ty) +
           "\" text-anchor=\"" + anchor + "\">" + escaped + "</text>\n";
  };

  // Legend.
  double legendX = plotLeft;
  auto legend = [&](const char* fill, bool line, const char* label) {
    if (line)
      svg += "<line x1=\"" + number(legendX + 5) + "\" y1=\"6\" x2=\"" + number(legendX + 5) +
             "\" y2=\"18\" stroke=\"" + fill + "\" stroke-width=\"2\"/>\n";
    else
      svg += "<rect x=\"" + number(legendX) + "\" y=\"7\" width=\"10\" height=\"10\" fill=\"" +
             fill + "\"/>\n";
    text(legendX + 14, 16, "start", label, "legend");
    legendX += 130;
  };
  legend(kCurrentFill, false, "median, this run");
  if (anyBaseline) legend(kBaselineFill, false, "median, baseline");
  if (anyLimit) legend(kLimitStroke, true, "median limit");

  // Axis, grid lines and tick labels.
  const double axisY = kTop + plotHeight;
  // Both ends are multiples of `step`, so the loop hits `high` exactly and 0 is one of the ticks.
  for (int64_t tick = low; tick <= high; tick += step) {
    svg += "<line class=\"grid\" x1=\"" + number(x(tick)) + "\" y1=\"" + number(kTop) + "\" x2=\"" +
           number(x(tick)) + "\" y2=\"" + number(axisY + 4) + "\" stroke=\"#dddddd\"/>\n";
    char label[32];
    std::snprintf(label, sizeof label, "%g", static_cast<double>(tick) / 1000);
    text(x(tick), axisY + 16, "middle", label, "tick");
  }
  svg += "<path class=\"axis\" d=\"M" + number(plotLeft) + " " + number(kTop) + "V" +
         number(axisY) + "H" + number(plotLeft + plotWidth) +
         "\" stroke=\"#555555\" fill=\"none\"/>\n";
  text(plotLeft + plotWidth / 2, height - 6, "middle", "median ms", "axis-label");

  for (size_t i = 0; i < bars.size(); ++i) {
    const MedianBar& bar = bars[i];
    const std::string key = htmlEscape(displayText(bar.key));
    const double top = kTop + rowHeight * static_cast<double>(i);
    // A bar runs from zero to its value, to the left for a negative one, and is at least 1 unit
    // wide so that a zero median still shows.
    auto rect = [&](int64_t us, double y, double h, const char* cls, const char* fill,
                    const std::string& title) {
      double from = x(std::min<int64_t>(us, 0)), to = x(std::max<int64_t>(us, 0));
      svg += "<rect class=\"" + std::string(cls) + "\" x=\"" + number(from) + "\" y=\"" +
             number(y) + "\" width=\"" + number(std::max(to - from, 1.0)) + "\" height=\"" +
             number(h) + "\" fill=\"" + fill + "\"><title>" + title + "</title></rect>\n";
    };
    svg += "<g class=\"test\"><title>" + key + "</title>\n";
    // The key is shortened after displayText, since the cut needs valid UTF-8, and before
    // htmlEscape, so that no entity is cut in two.
    text(plotLeft - 8, top + 13, "end",
         htmlEscape(shortened(displayText(bar.key), kMaxLabelCodePoints)), "key");
    const int64_t median = micros(bar.median);
    const int64_t baseline = bar.baselineMedian ? micros(*bar.baselineMedian) : 0;
    rect(median, top + 4, 12, "median", kCurrentFill, key + ": median " + msLabel(median) + " ms");
    std::string figures = msLabel(median);
    if (bar.baselineMedian) {
      rect(baseline, top + 17, 6, "baseline-median", kBaselineFill,
           key + ": baseline median " + msLabel(baseline) + " ms");
      figures += " (" + msLabel(baseline) + ")";
    }
    // The figures stand after the longer of the two bars, or after the zero line when both are
    // negative; a missing baseline counts as 0 and changes nothing.
    text(x(std::max<int64_t>({median, baseline, 0})) + 4, top + 14, "start", figures, "figure");
    if (bar.limit) {
      const int64_t limit = micros(*bar.limit);
      svg += "<line class=\"limit\" x1=\"" + number(x(limit)) + "\" y1=\"" + number(top + 1) +
             "\" x2=\"" + number(x(limit)) + "\" y2=\"" + number(top + rowHeight - 1) +
             "\" stroke=\"" + kLimitStroke + "\" stroke-width=\"2\"><title>" + key +
             ": median limit " + msLabel(limit) + " ms</title></line>\n";
    }
    svg += "</g>\n";
  }
  svg += "</svg>";
  return svg;
}

}  // namespace quenda::report
