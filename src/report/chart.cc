/*
 * Draws the durations as a fixed-size SVG string built by appending. The samples are copied and
 * sorted by iteration, their extremes set the two scales, and the x and y lambdas map every sample
 * into the plot area inside the margins. Axis, labels, line and dots share these mappings, so a
 * change of scale or margin moves them together.
 */
#include "report/chart.h"

#include <algorithm>
#include <cstdio>

namespace quenda::report {
namespace {

constexpr double kWidth = 640, kHeight = 220;
constexpr double kLeft = 56, kRight = 16, kTop = 14, kBottom = 36;
constexpr size_t kMaxDots = 300;

std::string number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

}  // namespace

std::string durationChartSvg(const std::vector<Sample>& samples) {
  if (samples.empty()) return "";
  std::vector<Sample> points = samples;
  // The sort is stable, so samples of the same iteration, such as those of several users, keep the
  // order they were given in and the line is the same on every run.
  std::stable_sort(points.begin(), points.end(),
                   [](const Sample& a, const Sample& b) { return a.iteration < b.iteration; });
  int64_t firstIteration = points.front().iteration, lastIteration = points.back().iteration;
  // Starting both at 0 keeps zero on the axis: durations of 120 to 180 are drawn on a scale of 0
  // to 180.
  int64_t low = 0, high = 0;
  for (const Sample& s : points) {
    low = std::min(low, s.duration);
    high = std::max(high, s.duration);
  }
  // Both ends are equal only when every duration is 0; the scale then runs from 0 to 1, which
  // avoids a division by zero and puts the line on the bottom axis.
  if (high == low) high = low + 1;

  const double plotWidth = kWidth - kLeft - kRight, plotHeight = kHeight - kTop - kBottom;
  // The plot is 568 wide, so with iterations 1 to 5, iteration 2 lands at 56 + 568 * 1 / 4 = 198.
  // A single iteration has no span to divide by and goes to the middle.
  auto x = [&](int64_t iteration) {
    if (lastIteration == firstIteration) return kLeft + plotWidth / 2;
    return kLeft + plotWidth * static_cast<double>(iteration - firstIteration) /
                       static_cast<double>(lastIteration - firstIteration);
  };
  // SVG counts y downwards, hence the 1.0 minus: on a scale of 0 to 200, a duration of 50 lands at
  // 14 + 170 * 0.75 = 141.5.
  auto y = [&](int64_t duration) {
    return kTop + plotHeight * (1.0 - static_cast<double>(duration - low) /
                                          static_cast<double>(high - low));
  };

  std::string svg = "<svg class=\"chart\" width=\"" +
                    number(kWidth) + "\" height=\"" + number(kHeight) + "\" viewBox=\"0 0 " +
                    number(kWidth) + " " + number(kHeight) +
                    "\" role=\"img\" aria-label=\"durations per iteration\">\n";
  // Axes with their end values.
  svg += "<path class=\"axis\" d=\"M" + number(kLeft) + " " + number(kTop) + "V" +
         number(kTop + plotHeight) + "H" + number(kLeft + plotWidth) + "\"/>\n";
  auto text = [&](double tx, double ty, const char* anchor, const std::string& label) {
    svg += "<text x=\"" + number(tx) + "\" y=\"" + number(ty) + "\" text-anchor=\"" + anchor +
           "\">" + label + "</text>\n";
  };
  text(kLeft - 6, kTop + 4, "end", std::to_string(high));
  text(kLeft - 6, kTop + plotHeight + 4, "end", std::to_string(low));
  text(x(firstIteration), kTop + plotHeight + 16, "middle", std::to_string(firstIteration));
  if (lastIteration != firstIteration)
    text(x(lastIteration), kTop + plotHeight + 16, "middle", std::to_string(lastIteration));
  text(kLeft + plotWidth / 2, kHeight - 4, "middle", "iteration");
  text(12, kTop + plotHeight / 2, "middle", "ms");

  svg += "<polyline class=\"durations\" points=\"";
  for (size_t i = 0; i < points.size(); ++i) {
    if (i) svg += ' ';
    svg += number(x(points[i].iteration)) + "," + number(y(points[i].duration));
  }
  svg += "\"/>\n";
  if (points.size() <= kMaxDots) {
    for (const Sample& s : points)
      svg += "<circle class=\"sample\" cx=\"" + number(x(s.iteration)) + "\" cy=\"" +
             number(y(s.duration)) + "\" r=\"3\"><title>iteration " +
             std::to_string(s.iteration) + ": " + std::to_string(s.duration) +
             " ms</title></circle>\n";
  }
  svg += "</svg>";
  return svg;
}

}  // namespace quenda::report
