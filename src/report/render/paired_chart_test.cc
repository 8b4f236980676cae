// The paired chart read back by a real XML parser (xmllint, Debian's
// libxml2-utils): well-formed, the run's texts as text, a dot per pair with
// the order it was played in, and the shift and its interval drawn.
#include "report/render/paired_chart.h"

#include <gtest/gtest.h>

#include <string>

#include "report/render/xmllint_query.h"
#include "tests/peers.h"

namespace quenda::report {
namespace {

std::string query(const std::string& svg, const std::string& xpath) {
  return xmllintQuery(svg, xpath);
}

TEST(PairedChartTest, ADotPerPairAndTheShiftWithItsInterval) {
  if (xmllintMissing())
    QUENDA_PEER_MISSING() << "no " << kXmllint << "; install libxml2-utils (tools/test.sh does)";
  PairedTest test;
  test.name = "login<script>alert(1)</script>";
  for (int i = 1; i <= 12; ++i) {
    PairPoint p;
    p.user = "u&1";
    p.iteration = i;
    p.oldMs = 100;
    p.newMs = i == 5 ? 0 : 110 + i % 3;  // a 0 ms replay is no infinite ratio
    p.newFirst = i % 4 == 0;
    p.knownOrder = true;
    test.points.push_back(p);
  }
  judgePairs(test, PairedOptions());
  std::string svg = pairedChartSvg(test);
  auto count = [&](const std::string& what) { return query(svg, "count(" + what + ")"); };
  EXPECT_EQ(count("//script"), "0");
  EXPECT_EQ(count("//*[local-name()=\"circle\"]"), "12");
  EXPECT_EQ(count("//*[local-name()=\"circle\"][contains(@class,\"new-first\")]"), "3");
  EXPECT_EQ(count("//*[local-name()=\"rect\"][@class=\"interval\"]"), "1");
  EXPECT_EQ(query(svg, "string(//*[local-name()=\"circle\"][4]/*[local-name()=\"title\"])"),
            "user u&1, iteration 4: old 100.0 ms, new 111.0 ms, +11.0%, new first");
  // The shift line lies above the zero line: the new side is slower.
  double shiftY = std::stod(query(svg, "string(//*[@class=\"shift\"]/@y1)"));
  double zeroY = std::stod(query(svg, "string(//*[@class=\"zero\"]/@y1)"));
  EXPECT_LT(shiftY, zeroY);
  EXPECT_EQ(pairedChartSvg(PairedTest()), "");
}

}  // namespace
}  // namespace quenda::report
