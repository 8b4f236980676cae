#include "report/html_page.h"

#include <gtest/gtest.h>

namespace quenda::report {
namespace {

using namespace std::string_literals;

PageInput samplePage() {
  PageInput page;
  page.resultsFile = "TestResults.txt";
  page.metricsFile = "PerformanceMetrics-1.txt";
  TestSummary hostile{"t.txt<script>alert(1)</script>", {{1, 5}, {2, 9}}, 1, std::nullopt};
  hostile.stats = durationStats(hostile.samples);
  page.tests = {hostile, TestSummary{"t.txtonly results", {}, 2, std::nullopt}};
  page.diffs = {ReplyDiff{"e", "a", diffLines({"<td>", "same"}, {"</table>\r"s, "same"})},
                std::nullopt};
  return page;
}

TEST(HtmlPageTest, IsSelfContained) {
  std::string html = renderHtmlPage(samplePage());
  for (const char* outside : {"http:", "https:", "//", "src=", "<link", "<script", "url(", "@import"})
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
}

TEST(HtmlPageTest, RunTextsCannotBecomeMarkup) {
  std::string html = renderHtmlPage(samplePage());
  EXPECT_NE(html.find("t.txt&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html.find("-&lt;td&gt;"), std::string::npos);
  EXPECT_NE(html.find("+&lt;/table&gt;\\r"), std::string::npos);
  EXPECT_EQ(html.find("<td>"), std::string::npos);
}

TEST(HtmlPageTest, ChartAndDiffOnlyWhereThereIsSomethingToShow) {
  std::string html = renderHtmlPage(samplePage());
  size_t second = html.find("<section class=\"test\" id=\"test-2\">");
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(html.rfind("<svg class=\"chart\"", second), std::string::npos);
  EXPECT_NE(html.rfind("<table class=\"diff\">", second), std::string::npos);
  EXPECT_EQ(html.find("<svg", second), std::string::npos);  // no replay, no chart
  EXPECT_EQ(html.find("class=\"diff\"", second), std::string::npos);
}

}  // namespace
}  // namespace quenda::report
