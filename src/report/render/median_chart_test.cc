// The chart read back by a real XML parser (xmllint, Debian's libxml2-utils):
// it must be well-formed, carry the run's texts as text and not as markup,
// and put bars, limit marks and tick labels where the figures say.
#include "report/render/median_chart.h"

#include <gtest/gtest.h>

#include <string>

#include "report/render/xmllint_query.h"
#include "tests/peers.h"

namespace quenda::report {
namespace {

class MedianChartTest : public testing::Test {
 protected:
  void SetUp() override {
    if (xmllintMissing())
      QUENDA_PEER_MISSING() << "no " << kXmllint << "; install libxml2-utils (tools/test.sh does)";
  }

  std::string query(const std::string& svg, const std::string& xpath) {
    return xmllintQuery(svg, xpath);
  }
};

TEST_F(MedianChartTest, RunTextsStayText) {
  std::string hostile = "t.txt<script>alert('x')</script>&amp;\r";
  std::string svg = medianChartSvg({{hostile, 12, 10, std::nullopt}});
  EXPECT_EQ(query(svg, "count(//script)"), "0");
  // The tooltip holds the whole key as displayText shows it, "\r" escaped.
  EXPECT_EQ(query(svg, "string(//*[local-name()=\"g\"]/*[local-name()=\"title\"])"),
            "t.txt<script>alert('x')</script>&amp;\\r");
}

TEST_F(MedianChartTest, BarsLimitsAndTicksAgree) {
  std::vector<MedianBar> bars = {
      {"tests.txthome", 40, 38, 200},
      {"tests.txtslow", 251, 180, 200},
      {"tests.txt" + std::string(60, 'x'), 5, std::nullopt, std::nullopt},
  };
  std::string svg = medianChartSvg(bars);
  auto count = [&](const std::string& cls) {
    return query(svg, "count(//*[@class=\"" + cls + "\"])");
  };
  EXPECT_EQ(count("median"), "3");
  EXPECT_EQ(count("baseline-median"), "2");
  EXPECT_EQ(count("limit"), "2");
  // Round ticks from 0 to past the largest figure, each labelled.
  std::string ticks = query(svg, "//*[@class=\"tick\"]/text()");
  EXPECT_EQ(ticks, "0\n50\n100\n150\n200\n250\n300");
  // The limit mark stands where the axis puts 200 ms.
  EXPECT_EQ(query(svg, "string((//*[@class=\"limit\"])[1]/@x1)"),
            query(svg, "string(//*[@class=\"tick\"][text()=\"200\"]/@x)"));
  // A longer bar for the slower median; the long key is cut short.
  double home = std::stod(query(svg, "string((//*[@class=\"median\"])[1]/@width)"));
  double slow = std::stod(query(svg, "string((//*[@class=\"median\"])[2]/@width)"));
  EXPECT_NEAR(slow / home, 251.0 / 40, 0.05);
  std::string label = query(svg, "string((//*[@class=\"key\"])[3])");
  EXPECT_LT(label.size(), 40u);
  EXPECT_EQ(label.substr(label.size() - 3), "\u2026");
}

TEST_F(MedianChartTest, NegativeDurationsStartTheAxisBelowZero) {
  std::string svg = medianChartSvg({{"t", -3, std::nullopt, std::nullopt}, {"u", 8, 2, 9}});
  EXPECT_EQ(query(svg, "//*[@class=\"tick\"]/text()"), "-5\n0\n5\n10");
  EXPECT_EQ(medianChartSvg({}), "");
}

// Spans to the microsecond: a fast page's bar and axis in tenths of a ms.
TEST_F(MedianChartTest, SubMillisecondMediansKeepTheirTenths) {
  std::string svg = medianChartSvg({{"fast", 0.412, 0.356, std::nullopt}});
  EXPECT_EQ(query(svg, "//*[@class=\"tick\"]/text()"), "0\n0.1\n0.2\n0.3\n0.4\n0.5");
  EXPECT_EQ(query(svg, "string(//*[@class=\"figure\"])"), "0.4 (0.4)");
  EXPECT_EQ(query(svg, "string(//*[@class=\"median\"]/title)"), "fast: median 0.4 ms");
}

}  // namespace
}  // namespace quenda::report
