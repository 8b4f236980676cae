#include "report/render/median_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/text/escape.h"
#include "report/stats/summary.h"

namespace quenda::report {
namespace {

constexpr double kWidth = 720;
constexpr double kLabelWidth = 220, kRight = 80, kTop = 30, kBottom = 40;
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
  int64_t step = 1;
  while (true) {
    for (int64_t factor : {1, 2, 5})
      if (span / (step * factor) <= kTargetTicks) return step * factor;
    step *= 10;
  }
}

int64_t floorTo(int64_t value, int64_t step) {
  int64_t q = value / step;
  if (value % step != 0 && value < 0) --q;
  return q * step;
}

int64_t ceilTo(int64_t value, int64_t step) { return -floorTo(-value, step); }

int64_t micros(double ms) {
  double us = std::clamp(ms * 1000, -static_cast<double>(kMostMicros), static_cast<double>(kMostMicros));
  return std::llround(us);
}

// A figure in us as ms: one decimal under 10 ms, unless it is whole.
std::string msLabel(int64_t us) {
  char buffer[32];
  double ms = static_cast<double>(us) / 1000;
  bool tenths = us % 1000 != 0 && std::fabs(ms) < 10;
  std::snprintf(buffer, sizeof buffer, tenths ? "%.1f" : "%.0f", ms);
  return buffer;
}

// The chart of the bars, drawn part by part into `svg`.
class MedianChart {
 public:
  explicit MedianChart(const std::vector<MedianBar>& bars) : bars_(bars) {
    for (const MedianBar& bar : bars) {
      for (const std::optional<double>& v :
           {std::optional<double>(bar.median), bar.baselineMedian, bar.limit}) {
        if (!v) continue;
        low_ = std::min(low_, micros(*v));
        high_ = std::max(high_, micros(*v));
      }
      anyBaseline_ |= bar.baselineMedian.has_value();
      anyLimit_ |= bar.limit.has_value();
    }
    step_ = tickStep(std::max<int64_t>(high_ - low_, 1));
    low_ = floorTo(low_, step_);
    high_ = std::max(ceilTo(high_, step_), low_ + step_);
    rowHeight_ = anyBaseline_ ? kRowHeightWithBaseline : kRowHeight;
    plotHeight_ = rowHeight_ * static_cast<double>(bars.size());
    height_ = kTop + plotHeight_ + kBottom;
  }

  std::string draw() {
    svg_ = "<svg class=\"median-chart\" width=\"" + number(kWidth) + "\" height=\"" +
           number(height_) + "\" viewBox=\"0 0 " + number(kWidth) + " " + number(height_) +
           "\" role=\"img\" aria-label=\"median duration per test\" font-size=\"11\">\n";
    legend();
    axis();
    for (size_t i = 0; i < bars_.size(); ++i)
      bar(bars_[i], kTop + rowHeight_ * static_cast<double>(i));
    svg_ += "</svg>";
    return std::move(svg_);
  }

 private:
  static constexpr double kPlotLeft = kLabelWidth, kPlotWidth = kWidth - kLabelWidth - kRight;

  double x(int64_t us) const {
    return kPlotLeft +
           kPlotWidth * static_cast<double>(us - low_) / static_cast<double>(high_ - low_);
  }

  void text(double tx, double ty, const char* anchor, const std::string& escaped, const char* cls) {
    svg_ += "<text class=\"" + std::string(cls) + "\" x=\"" + number(tx) + "\" y=\"" + number(ty) +
            "\" text-anchor=\"" + anchor + "\">" + escaped + "</text>\n";
  }

  void legend() {
    double legendX = kPlotLeft;
    auto entry = [&](const char* fill, bool line, const char* label) {
      if (line)
        svg_ += "<line x1=\"" + number(legendX + 5) + "\" y1=\"6\" x2=\"" + number(legendX + 5) +
                "\" y2=\"18\" stroke=\"" + fill + "\" stroke-width=\"2\"/>\n";
      else
        svg_ += "<rect x=\"" + number(legendX) + "\" y=\"7\" width=\"10\" height=\"10\" fill=\"" +
                fill + "\"/>\n";
      text(legendX + 14, 16, "start", label, "legend");
      legendX += 130;
    };
    entry(kCurrentFill, false, "median, this run");
    if (anyBaseline_) entry(kBaselineFill, false, "median, baseline");
    if (anyLimit_) entry(kLimitStroke, true, "median limit");
  }

  // Axis, grid lines and tick labels.
  void axis() {
    const double axisY = kTop + plotHeight_;
    for (int64_t tick = low_; tick <= high_; tick += step_) {
      svg_ += "<line class=\"grid\" x1=\"" + number(x(tick)) + "\" y1=\"" + number(kTop) +
              "\" x2=\"" + number(x(tick)) + "\" y2=\"" + number(axisY + 4) +
              "\" stroke=\"#dddddd\"/>\n";
      char label[32];
      std::snprintf(label, sizeof label, "%g", static_cast<double>(tick) / 1000);
      text(x(tick), axisY + 16, "middle", label, "tick");
    }
    svg_ += "<path class=\"axis\" d=\"M" + number(kPlotLeft) + " " + number(kTop) + "V" +
            number(axisY) + "H" + number(kPlotLeft + kPlotWidth) +
            "\" stroke=\"#555555\" fill=\"none\"/>\n";
    text(kPlotLeft + kPlotWidth / 2, height_ - 6, "middle", "median ms", "axis-label");
  }

  // One test's row, from `top`: its key, its bars and its limit.
  void bar(const MedianBar& bar, double top) {
    const std::string key = htmlEscape(displayText(bar.key));
    auto rect = [&](int64_t us, double y, double h, const char* cls, const char* fill,
                    const std::string& title) {
      double from = x(std::min<int64_t>(us, 0)), to = x(std::max<int64_t>(us, 0));
      svg_ += "<rect class=\"" + std::string(cls) + "\" x=\"" + number(from) + "\" y=\"" +
              number(y) + "\" width=\"" + number(std::max(to - from, 1.0)) + "\" height=\"" +
              number(h) + "\" fill=\"" + fill + "\"><title>" + title + "</title></rect>\n";
    };
    svg_ += "<g class=\"test\"><title>" + key + "</title>\n";
    text(kPlotLeft - 8, top + 13, "end",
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
    text(x(std::max<int64_t>({median, baseline, 0})) + 4, top + 14, "start", figures, "figure");
    if (bar.limit) {
      const int64_t limit = micros(*bar.limit);
      svg_ += "<line class=\"limit\" x1=\"" + number(x(limit)) + "\" y1=\"" + number(top + 1) +
              "\" x2=\"" + number(x(limit)) + "\" y2=\"" + number(top + rowHeight_ - 1) +
              "\" stroke=\"" + kLimitStroke + "\" stroke-width=\"2\"><title>" + key +
              ": median limit " + msLabel(limit) + " ms</title></line>\n";
    }
    svg_ += "</g>\n";
  }

  const std::vector<MedianBar>& bars_;
  bool anyBaseline_ = false, anyLimit_ = false;
  int64_t low_ = 0, high_ = 0, step_ = 1;
  double rowHeight_ = kRowHeight, plotHeight_ = 0, height_ = 0;
  std::string svg_;
};

}  // namespace

std::string medianChartSvg(const std::vector<MedianBar>& bars) {
  if (bars.empty()) return "";
  return MedianChart(bars).draw();
}

}  // namespace quenda::report
