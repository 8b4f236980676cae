/*
 * Builds the chart as one string of SVG text, appended front to back. Each series is copied and
 * sorted by iteration, the copies give the ranges of both axes, and two lambdas then map
 * iterations and milliseconds to coordinates for everything that is drawn. Grid and axes are
 * written first and the series after them, so that lines and dots lie on top. The end of the
 * duration axis and its ticks come from the same step calculation, which keeps them in agreement.
 */
#include "report/render/chart.h"

#include <algorithm>
#include <cstdio>

#include "report/text/escape.h"

namespace quenda::report {
namespace {

// In viewBox units. The margins leave a plot of 300 by 106, with its lower edge at y = 116.
constexpr double kWidth = 360, kHeight = 150;
constexpr double kLeft = 48, kRight = 12, kTop = 10, kBottom = 34;
// Counted over all series together; beyond it the dots and their tooltips are left out and the
// lines remain.
constexpr size_t kMaxDots = 300;
constexpr size_t kSeriesStyles = 5;   // colours, used in turn
// Later series are still drawn. Eight rows 11 units apart end at y = 97, inside the plot.
constexpr size_t kLegendEntries = 8;  // series named in the legend

std::string number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

// 1, 2 or 5 times a power of ten, the smallest at least `rough`.
int64_t roundStep(double rough) {
  // For 62.75 the candidates 1, 2, 5, 10, 20 and 50 are too small and 100 is returned. Anything up
  // to 1 gives 1.
  int64_t power = 1;
  for (;;) {
    for (int64_t factor : {1, 2, 5})
      if (static_cast<double>(factor * power) >= rough) return factor * power;
    // Stops before the multiplication could overflow. The largest power reached is 10^18, and 5
    // times that still fits.
    if (power > INT64_MAX / 10) return power;
    power *= 10;
  }
}

// The first multiple of `step` at or above `value`.
int64_t ceilToMultiple(int64_t value, int64_t step) {
  // Division truncates toward zero, which already rounds a negative value up: -7 with step 5 gives
  // -5. A positive value needs the increment: 1 gives 5. The caller must make sure that the
  // rounded result fits in 64 bits.
  int64_t q = value / step;
  if (q * step < value) ++q;
  return q * step;
}

double msOf(const Sample& s) { return static_cast<double>(microsOf(s)) / 1000; }

}  // namespace

// The distance between two ticks of an axis from `low` to `high`.
static int64_t tickStep(int64_t low, int64_t high) {
  // Converted before subtracting, since the difference of two far apart int64_t values can
  // overflow.
  double span = static_cast<double>(high) - static_cast<double>(low);
  return std::max<int64_t>(1, roundStep(span / 4));
}

std::vector<int64_t> axisTicks(int64_t low, int64_t high) {
  // One tick for an axis without extent, such as a chart of a single iteration.
  if (high <= low) return {low};
  int64_t step = tickStep(low, high);
  std::vector<int64_t> ticks;
  for (int64_t v = ceilToMultiple(low, step); v <= high; v += step) {
    ticks.push_back(v);
    // Leaves before the loop's own increment would overflow.
    if (v > INT64_MAX - step) break;
  }
  return ticks;
}

std::string durationChartSvg(const std::vector<Sample>& samples) {
  return durationChartSvg(std::vector<ChartSeries>{{"", samples}});
}

std::string durationChartSvg(const std::vector<ChartSeries>& series) {
  std::vector<std::vector<Sample>> lines;
  size_t total = 0;
  for (const ChartSeries& one : series) {
    // Empty series are kept, so that lines[k] and series[k] stay the same series. The stable sort
    // leaves samples of one iteration in their given order.
    lines.push_back(one.samples);
    std::stable_sort(lines.back().begin(), lines.back().end(),
                     [](const Sample& a, const Sample& b) { return a.iteration < b.iteration; });
    total += one.samples.size();
  }
  // Past this point at least one line has samples, so the extreme starting values below are
  // replaced.
  if (total == 0) return "";
  int64_t firstIteration = INT64_MAX, lastIteration = INT64_MIN;
  // Starting from 0 keeps zero on the axis whatever the durations are.
  int64_t low = 0, high = 0;
  for (const auto& line : lines) {
    if (line.empty()) continue;
    firstIteration = std::min(firstIteration, line.front().iteration);
    lastIteration = std::max(lastIteration, line.back().iteration);
    for (const Sample& s : line) {
      // Whole ms on the axis; a span of a fraction of one sits between ticks.
      int64_t micros = microsOf(s);
      // Rounds outward so that no sample falls off the axis: 1500 us needs a high of 2, and -1500
      // us a low of -2.
      low = std::min(low, micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000));
      high = std::max(high, micros >= 0 ? (micros + 999) / 1000 : -(-micros / 1000));
    }
  }
  // Happens when all durations are 0; y() would divide by zero otherwise.
  if (high == low) high = low + 1;
  // The top of the axis at the next tick, so that it carries a value.
  if (int64_t step = tickStep(low, high); high <= INT64_MAX - step)
    high = ceilToMultiple(high, step);

  const double plotWidth = kWidth - kLeft - kRight, plotHeight = kHeight - kTop - kBottom;
  auto x = [&](int64_t iteration) {
    // A single iteration has no range to divide by and goes to the middle of the plot.
    if (lastIteration == firstIteration) return kLeft + plotWidth / 2;
    return kLeft + plotWidth *
                       (static_cast<double>(iteration) - static_cast<double>(firstIteration)) /
                       (static_cast<double>(lastIteration) - static_cast<double>(firstIteration));
  };
  // SVG counts y downwards, hence the inversion: `low` lands on the bottom edge and `high` on the
  // top one. On an axis from 0 to 200, 150 ms is at 36.5.
  auto y = [&](double duration) {
    return kTop + plotHeight * (1.0 - (duration - static_cast<double>(low)) /
                                          (static_cast<double>(high) - static_cast<double>(low)));
  };

  std::string svg = "<svg class=\"chart\" width=\"" + number(kWidth) + "\" height=\"" +
                    number(kHeight) + "\" viewBox=\"0 0 " + number(kWidth) + " " + number(kHeight) +
                    "\" role=\"img\" aria-label=\"durations in ms per iteration\">\n";
  // Inserts the label as it is, so text that is not a plain number or a constant has to be escaped
  // by the caller.
  auto text = [&](double tx, double ty, const std::string& cls, const char* anchor,
                  const std::string& label) {
    svg += "<text class=\"" + cls + "\" x=\"" + number(tx) + "\" y=\"" + number(ty) +
           "\" text-anchor=\"" + anchor + "\">" + label + "</text>\n";
  };
  const double bottom = kTop + plotHeight;
  // Ticks with their values and light grid lines across the plot.
  for (int64_t v : axisTicks(low, high)) {
    // With a longest duration of 180 ms the step is 50 and the axis ends at 200, so the top grid
    // line is at the edge of the plot. A negative `low` is not rounded this way and may lie below
    // the first tick.
    svg += "<path class=\"grid\" d=\"M" + number(kLeft) + " " + number(y(static_cast<double>(v))) + "H" +
           number(kLeft + plotWidth) + "\"/>\n";
    text(kLeft - 5, y(static_cast<double>(v)) + 3.5, "tick y", "end", std::to_string(v));
  }
  for (int64_t v : axisTicks(firstIteration, lastIteration)) {
    svg += "<path class=\"tick\" d=\"M" + number(x(v)) + " " + number(bottom) + "v4\"/>\n";
    text(x(v), bottom + 14, "tick x", "middle", std::to_string(v));
  }
  svg += "<path class=\"axis\" d=\"M" + number(kLeft) + " " + number(kTop) + "V" + number(bottom) +
         "H" + number(kLeft + plotWidth) + "\"/>\n";
  text(kLeft + plotWidth / 2, kHeight - 3, "label", "middle", "iteration");
  // Written without text() because it needs a transform: moved into place first, then turned about
  // that point.
  svg += "<text class=\"label\" transform=\"translate(11 " + number(kTop + plotHeight / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">ms</text>\n";

  // The index counts empty series too, so a series keeps its style and legend row when another has
  // no samples.
  for (size_t k = 0; k < lines.size(); ++k) {
    const std::vector<Sample>& points = lines[k];
    if (points.empty()) continue;
    std::string cls = "series-" + std::to_string(k % kSeriesStyles);
    svg += "<polyline class=\"durations " + cls + "\" points=\"";
    for (size_t i = 0; i < points.size(); ++i) {
      if (i) svg += ' ';
      svg += number(x(points[i].iteration)) + "," + number(y(msOf(points[i])));
    }
    svg += "\"/>\n";
    // Labels are arbitrary bytes and go into markup, so they are escaped here and in the legend.
    std::string who = series.size() > 1 ? htmlEscape(displayText(series[k].label)) + ", " : "";
    if (total <= kMaxDots)
      for (const Sample& s : points)
        svg += "<circle class=\"sample " + cls + "\" cx=\"" + number(x(s.iteration)) + "\" cy=\"" +
               number(y(msOf(s))) + "\" r=\"2.5\"><title>" + who + "iteration " +
               std::to_string(s.iteration) + ": " + msText(microsOf(s), hasSpan(s)) +
               " ms</title></circle>\n";
    if (series.size() > 1 && k < kLegendEntries)
      text(kLeft + plotWidth, kTop + 10 + 11 * static_cast<double>(k), "legend " + cls, "end",
           htmlEscape(displayText(series[k].label)));
  }
  svg += "</svg>";
  return svg;
}

}  // namespace quenda::report
