/*
 * Checks the tick values directly and the charts by searching the SVG text for fragments, without
 * rendering anything. The expected labels follow from the rounding of the axis step, so a change
 * to that rounding shows up in both the tick and the label tests.
 */
#include "report/render/chart.h"

#include <gtest/gtest.h>

namespace quenda::report {
namespace {

TEST(ChartTest, TicksAreRoundAndInsideTheAxis) {
  struct Case {
    int64_t low, high;
    std::vector<int64_t> ticks;
  } cases[] = {
      {0, 2, {0, 1, 2}}, {0, 251, {0, 100, 200}}, {0, 1000, {0, 500, 1000}},
      {1, 3, {1, 2, 3}}, {1, 17, {5, 10, 15}},    {-7, 12, {-5, 0, 5, 10}},
      {5, 5, {5}},
  };
  // For -7 to 12 a quarter of the span is 4.75, which rounds up to a step of 5, and the first
  // multiple inside the axis is -5.
  for (const Case& c : cases) {
    std::vector<int64_t> ticks = axisTicks(c.low, c.high);
    SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high));
    EXPECT_EQ(ticks, c.ticks);
  }
  // No overflow at the ends of the range.
  std::vector<int64_t> wide = axisTicks(INT64_MIN, INT64_MAX);
  // The step here is 5 * 10^18, which leaves three ticks: minus one step, 0 and one step.
  EXPECT_FALSE(wide.empty());
  EXPECT_LE(wide.size(), 10u);
}

TEST(ChartTest, LabelsBothAxes) {
  // The longest duration, 180, gives a step of 50 and raises the top of the axis to 200, so 200 is
  // labelled although no sample reaches it.
  std::string svg = durationChartSvg({{1, 120}, {2, 180}, {3, 150}, {4, 90}});
  EXPECT_NE(svg.find("<svg class=\"chart\" width=\"360.0\" height=\"150.0\""), std::string::npos);
  for (int v : {0, 50, 100, 150, 200})
    EXPECT_NE(svg.find("text-anchor=\"end\">" + std::to_string(v) + "</text>"), std::string::npos)
        << v;
  for (int v : {1, 2, 3, 4})
    EXPECT_NE(svg.find("text-anchor=\"middle\">" + std::to_string(v) + "</text>"),
              std::string::npos)
        << v;
  EXPECT_NE(svg.find(">iteration</text>"), std::string::npos);
  EXPECT_NE(svg.find(">ms</text>"), std::string::npos);
  EXPECT_EQ(durationChartSvg(std::vector<Sample>{}), "");
  // A label alone does not make a chart.
  EXPECT_EQ(durationChartSvg(std::vector<ChartSeries>{{"user 1", {}}}), "");
}

// Several users: a line each, named in a legend, their names escaped.
TEST(ChartTest, DrawsALinePerUser) {
  std::string svg = durationChartSvg(
      std::vector<ChartSeries>{{"user 1", {{1, 10}, {2, 12}}}, {"user <2>", {{1, 30}, {2, 31}}}});
  EXPECT_NE(svg.find("<polyline class=\"durations series-0\""), std::string::npos);
  EXPECT_NE(svg.find("<polyline class=\"durations series-1\""), std::string::npos);
  // The closing tag ties this match to the legend entry; the tooltip, checked next, continues
  // after the name.
  EXPECT_NE(svg.find(">user &lt;2&gt;</text>"), std::string::npos) << svg;
  EXPECT_NE(svg.find("<title>user &lt;2&gt;, iteration 2: 31 ms</title>"), std::string::npos);
}

}  // namespace
}  // namespace quenda::report
