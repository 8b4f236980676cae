/*
 * Draws one test's pairs as an SVG string. Each pair's log ratio becomes a percentage, and the
 * range of these, widened to take in zero and the interval, gives the tick step and the vertical
 * scale. The parts are then appended from back to front, as SVG paints in document order: grid,
 * interval band, zero line, shift line and last the dots, which stay on top.
 */
#include "report/render/paired_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "report/text/escape.h"

namespace quenda::report {
namespace {

constexpr double kWidth = 560, kHeight = 200;
constexpr double kLeft = 56, kRight = 12, kTop = 12, kBottom = 30;
constexpr size_t kMaxDots = 2000;  // beyond it every n-th pair, so the page stays small

std::string number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

// The sign is always printed, so 11 gives "+11.0%" and 250 gives "+250%".
std::string percent(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, std::fabs(value) >= 100 ? "%+.0f%%" : "%+.1f%%", value);
  return buffer;
}

// A round step, 1, 2 or 5 times a power of ten, that cuts `span` into at
// most five parts.
double tickStep(double span) {
  // `span` must be above zero for the logarithm. For 12 the power is 1: 12 and 6 parts are too
  // many, and a step of 5 gives 2.4. Factor 10 fits but for floating-point rounding, which the
  // last return covers.
  double step = std::pow(10.0, std::floor(std::log10(span / 5)));
  for (double factor : {1.0, 2.0, 5.0, 10.0})
    if (span / (step * factor) <= 5) return step * factor;
  return step * 10;
}

}  // namespace

std::string pairedChartSvg(const PairedTest& test) {
  if (test.points.empty()) return "";
  std::vector<double> values;
  // expm1 turns the log ratio back into new/old - 1: 100 ms against 111 ms gives 11. The values
  // keep the order of the points, as the dots below look them up by index.
  for (const PairPoint& p : test.points)
    values.push_back(std::expm1(pairLogRatio(p)) * 100);
  double low = std::min(0.0, *std::min_element(values.begin(), values.end()));
  double high = std::max(0.0, *std::max_element(values.begin(), values.end()));
  if (test.lowPercent) low = std::min(low, *test.lowPercent);
  if (test.highPercent) high = std::max(high, *test.highPercent);
  // Equal durations in all pairs would leave a span of zero, which neither tickStep nor y can
  // divide by. Widening also keeps differences of a fraction of a percent from filling the whole
  // height.
  if (high - low < 1) {
    low -= 0.5;
    high += 0.5;
  }
  double step = tickStep(high - low);
  low = std::floor(low / step) * step;
  high = std::ceil(high / step) * step;
  const double plotWidth = kWidth - kLeft - kRight, plotHeight = kHeight - kTop - kBottom;
  // SVG's y grows downwards, so `high` maps to the top edge and `low` to the bottom one.
  auto y = [&](double v) { return kTop + (high - v) / (high - low) * plotHeight; };
  const size_t n = test.points.size();
  auto x = [&](size_t i) {
    // A single pair stands in the middle, as n - 1 would be a division by zero.
    return kLeft + (n == 1 ? plotWidth / 2 : plotWidth * static_cast<double>(i) /
                                                 static_cast<double>(n - 1));
  };

  std::string svg = "<svg class=\"paired-chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    number(kWidth) + "\" height=\"" + number(kHeight) + "\" viewBox=\"0 0 " +
                    number(kWidth) + " " + number(kHeight) + "\" role=\"img\"><title>" +
                    htmlEscape(displayText(test.name)) +
                    ": new against old per pair, in percent</title>\n";
  // Adding up a fractional step drifts a little; the half step of slack keeps the last tick from
  // being lost.
  for (double tick = low; tick <= high + step / 2; tick += step) {
    // The drift can also leave a tiny value where zero belongs, which would be labelled with a
    // sign.
    double v = std::fabs(tick) < step / 1000 ? 0 : tick;
    svg += "<line class=\"grid\" x1=\"" + number(kLeft) + "\" x2=\"" + number(kWidth - kRight) +
           "\" y1=\"" + number(y(v)) + "\" y2=\"" + number(y(v)) +
           "\" stroke=\"#ddd\"/><text class=\"tick\" x=\"" + number(kLeft - 4) + "\" y=\"" +
           number(y(v) + 4) + "\" text-anchor=\"end\" font-size=\"11\">" +
           htmlEscape(v == 0 ? "0%" : percent(v)) + "</text>\n";
  }
  // The band needs both bounds, and is at least 1 unit high so that a very narrow interval stays
  // visible.
  if (test.lowPercent && test.highPercent)
    svg += "<rect class=\"interval\" x=\"" + number(kLeft) + "\" width=\"" + number(plotWidth) +
           "\" y=\"" + number(y(*test.highPercent)) + "\" height=\"" +
           number(std::max(1.0, y(*test.lowPercent) - y(*test.highPercent))) +
           "\" fill=\"#f5c26b\" fill-opacity=\"0.35\"><title>95% interval " +
           htmlEscape(percent(*test.lowPercent) + " to " + percent(*test.highPercent)) +
           "</title></rect>\n";
  svg += "<line class=\"zero\" x1=\"" + number(kLeft) + "\" x2=\"" + number(kWidth - kRight) +
         "\" y1=\"" + number(y(0)) + "\" y2=\"" + number(y(0)) + "\" stroke=\"#555\"/>\n";
  svg += "<line class=\"shift\" x1=\"" + number(kLeft) + "\" x2=\"" + number(kWidth - kRight) +
         "\" y1=\"" + number(y(test.shiftPercent)) + "\" y2=\"" + number(y(test.shiftPercent)) +
         "\" stroke=\"#c0392b\" stroke-width=\"2\"><title>shift " +
         htmlEscape(percent(test.shiftPercent)) + "</title></line>\n";
  // Division rounded up: 2000 pairs give 1 and show every dot, 2001 give 2 and show 1001 dots.
  size_t every = (n + kMaxDots - 1) / kMaxDots;
  for (size_t i = 0; i < n; i += every) {
    const PairPoint& p = test.points[i];
    // A pair of unknown order is drawn hollow too; its tooltip then says nothing about the order.
    bool filled = p.knownOrder && p.newFirst;
    svg += "<circle class=\"pair" + std::string(filled ? " new-first" : "") + "\" cx=\"" +
           number(x(i)) + "\" cy=\"" + number(y(values[i])) + "\" r=\"3\" stroke=\"#3b6ea5\" fill=\"" +
           (filled ? "#3b6ea5" : "#fff") + "\"><title>" +
           htmlEscape("user " + displayText(p.user) + ", iteration " + std::to_string(p.iteration) +
                      ": old " + number(p.oldMs) + " ms, new " + number(p.newMs) + " ms, " +
                      percent(values[i]) +
                      (p.knownOrder ? (p.newFirst ? ", new first" : ", old first") : "")) +
           "</title></circle>\n";
  }
  // `n` counts all pairs, also those left without a dot.
  svg += "<text class=\"axis\" x=\"" + number(kLeft + plotWidth / 2) + "\" y=\"" +
         number(kHeight - 8) + "\" text-anchor=\"middle\" font-size=\"11\">" +
         htmlEscape(plural(n, "pair", "pairs") + " in the order played") + "</text>\n";
  return svg + "</svg>";
}

}  // namespace quenda::report
