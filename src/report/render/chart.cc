#include "report/render/chart.h"

#include <algorithm>
#include <cstdio>

#include "report/text/escape.h"

namespace quenda::report {
namespace {

constexpr double kWidth = 360, kHeight = 150;
constexpr double kLeft = 48, kRight = 12, kTop = 10, kBottom = 34;
constexpr size_t kMaxDots = 300;
constexpr size_t kSeriesStyles = 5;   // colours, used in turn
constexpr size_t kLegendEntries = 8;  // series named in the legend

std::string number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

// 1, 2 or 5 times a power of ten, the smallest at least `rough`.
int64_t roundStep(double rough) {
  int64_t power = 1;
  for (;;) {
    for (int64_t factor : {1, 2, 5})
      if (static_cast<double>(factor * power) >= rough) return factor * power;
    if (power > INT64_MAX / 10) return power;
    power *= 10;
  }
}

// The first multiple of `step` at or above `value`.
int64_t ceilToMultiple(int64_t value, int64_t step) {
  int64_t q = value / step;
  if (q * step < value) ++q;
  return q * step;
}

double msOf(const Sample& s) { return static_cast<double>(microsOf(s)) / 1000; }

}  // namespace

// The distance between two ticks of an axis from `low` to `high`.
static int64_t tickStep(int64_t low, int64_t high) {
  double span = static_cast<double>(high) - static_cast<double>(low);
  return std::max<int64_t>(1, roundStep(span / 4));
}

std::vector<int64_t> axisTicks(int64_t low, int64_t high) {
  if (high <= low) return {low};
  int64_t step = tickStep(low, high);
  std::vector<int64_t> ticks;
  for (int64_t v = ceilToMultiple(low, step); v <= high; v += step) {
    ticks.push_back(v);
    if (v > INT64_MAX - step) break;
  }
  return ticks;
}

std::string durationChartSvg(const std::vector<Sample>& samples) {
  return durationChartSvg(std::vector<ChartSeries>{{"", samples}});
}

namespace {

// The chart of the series, drawn part by part into `svg`.
class DurationChart {
 public:
  explicit DurationChart(const std::vector<ChartSeries>& series) : series_(series) {
    for (const ChartSeries& one : series) {
      lines_.push_back(one.samples);
      std::stable_sort(lines_.back().begin(), lines_.back().end(),
                       [](const Sample& a, const Sample& b) { return a.iteration < b.iteration; });
      total_ += one.samples.size();
    }
    for (const auto& line : lines_) {
      if (line.empty()) continue;
      firstIteration_ = std::min(firstIteration_, line.front().iteration);
      lastIteration_ = std::max(lastIteration_, line.back().iteration);
      for (const Sample& s : line) {
        // Whole ms on the axis; a span of a fraction of one sits between ticks.
        int64_t micros = microsOf(s);
        low_ = std::min(low_, micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000));
        high_ = std::max(high_, micros >= 0 ? (micros + 999) / 1000 : -(-micros / 1000));
      }
    }
    if (high_ == low_) high_ = low_ + 1;
    // The top of the axis at the next tick, so that it carries a value.
    if (int64_t step = tickStep(low_, high_); high_ <= INT64_MAX - step)
      high_ = ceilToMultiple(high_, step);
  }

  bool empty() const { return total_ == 0; }

  std::string draw() {
    svg_ = "<svg class=\"chart\" width=\"" + number(kWidth) + "\" height=\"" + number(kHeight) +
           "\" viewBox=\"0 0 " + number(kWidth) + " " + number(kHeight) +
           "\" role=\"img\" aria-label=\"durations in ms per iteration\">\n";
    axes();
    for (size_t k = 0; k < lines_.size(); ++k) line(k);
    svg_ += "</svg>";
    return std::move(svg_);
  }

 private:
  static constexpr double kPlotWidth = kWidth - kLeft - kRight;
  static constexpr double kPlotHeight = kHeight - kTop - kBottom;

  double x(int64_t iteration) const {
    if (lastIteration_ == firstIteration_) return kLeft + kPlotWidth / 2;
    return kLeft + kPlotWidth *
                       (static_cast<double>(iteration) - static_cast<double>(firstIteration_)) /
                       (static_cast<double>(lastIteration_) - static_cast<double>(firstIteration_));
  }

  double y(double duration) const {
    return kTop +
           kPlotHeight * (1.0 - (duration - static_cast<double>(low_)) /
                                    (static_cast<double>(high_) - static_cast<double>(low_)));
  }

  void text(double tx, double ty, const std::string& cls, const char* anchor,
            const std::string& label) {
    svg_ += "<text class=\"" + cls + "\" x=\"" + number(tx) + "\" y=\"" + number(ty) +
            "\" text-anchor=\"" + anchor + "\">" + label + "</text>\n";
  }

  // Ticks with their values and light grid lines across the plot.
  void axes() {
    const double bottom = kTop + kPlotHeight;
    for (int64_t v : axisTicks(low_, high_)) {
      svg_ += "<path class=\"grid\" d=\"M" + number(kLeft) + " " +
              number(y(static_cast<double>(v))) + "H" + number(kLeft + kPlotWidth) + "\"/>\n";
      text(kLeft - 5, y(static_cast<double>(v)) + 3.5, "tick y", "end", std::to_string(v));
    }
    for (int64_t v : axisTicks(firstIteration_, lastIteration_)) {
      svg_ += "<path class=\"tick\" d=\"M" + number(x(v)) + " " + number(bottom) + "v4\"/>\n";
      text(x(v), bottom + 14, "tick x", "middle", std::to_string(v));
    }
    svg_ += "<path class=\"axis\" d=\"M" + number(kLeft) + " " + number(kTop) + "V" +
            number(bottom) + "H" + number(kLeft + kPlotWidth) + "\"/>\n";
    text(kLeft + kPlotWidth / 2, kHeight - 3, "label", "middle", "iteration");
    svg_ += "<text class=\"label\" transform=\"translate(11 " + number(kTop + kPlotHeight / 2) +
            ") rotate(-90)\" text-anchor=\"middle\">ms</text>\n";
  }

  // Series `k`: its line, its dots (while there are few) and its legend.
  void line(size_t k) {
    const std::vector<Sample>& points = lines_[k];
    if (points.empty()) return;
    std::string cls = "series-" + std::to_string(k % kSeriesStyles);
    svg_ += "<polyline class=\"durations " + cls + "\" points=\"";
    for (size_t i = 0; i < points.size(); ++i) {
      if (i) svg_ += ' ';
      svg_ += number(x(points[i].iteration)) + "," + number(y(msOf(points[i])));
    }
    svg_ += "\"/>\n";
    std::string who = series_.size() > 1 ? htmlEscape(displayText(series_[k].label)) + ", " : "";
    if (total_ <= kMaxDots)
      for (const Sample& s : points)
        svg_ += "<circle class=\"sample " + cls + "\" cx=\"" + number(x(s.iteration)) + "\" cy=\"" +
                number(y(msOf(s))) + "\" r=\"2.5\"><title>" + who + "iteration " +
                std::to_string(s.iteration) + ": " + msText(microsOf(s), hasSpan(s)) +
                " ms</title></circle>\n";
    if (series_.size() > 1 && k < kLegendEntries)
      text(kLeft + kPlotWidth, kTop + 10 + 11 * static_cast<double>(k), "legend " + cls, "end",
           htmlEscape(displayText(series_[k].label)));
  }

  const std::vector<ChartSeries>& series_;
  std::vector<std::vector<Sample>> lines_;
  size_t total_ = 0;
  int64_t firstIteration_ = INT64_MAX, lastIteration_ = INT64_MIN;
  int64_t low_ = 0, high_ = 0;
  std::string svg_;
};

}  // namespace

std::string durationChartSvg(const std::vector<ChartSeries>& series) {
  DurationChart chart(series);
  return chart.empty() ? "" : chart.draw();
}

}  // namespace quenda::report
