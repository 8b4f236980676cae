/*
 * Renders one sample model and searches the resulting text for exact pieces of markup. The sample
 * pairs a test that has replays, a diff and hostile text with one that has neither samples nor a
 * diff. Between them they show what is escaped, what the verdict says and which parts are left
 * out. As the searches are literal, a change in attribute order or spacing of the page breaks
 * them.
 */
#include "report/html_page.h"

#include <gtest/gtest.h>

namespace quenda::report {
namespace {

using namespace std::string_literals;

// A failing test whose key and reply are markup, and a test with results
// lines only.
ReportModel samplePage() {
  ReportModel model;
  model.runs.push_back(RunDir{".", "TestResults.txt", ".", {}, std::nullopt});
  model.users.push_back(UserRun{0, "1", "PerformanceMetrics-1.txt", {}, {}});
  TestReport hostile;
  hostile.key = "t.txt<script>alert(1)</script>";
  hostile.samples = {{1, 5}, {2, 9}};
  hostile.stats = durationStats(hostile.samples);
  RunFigures figures;
  // The carriage return is there to show that a control character becomes visible in the diff.
  figures.diff = ReplyDiff{"e", "a", diffLines({"<td>", "same"}, {"</table>\r"s, "same"})};
  figures.changedLines = changedLineCount(figures.diff->hunks);
  hostile.runs = {figures};
  hostile.failures.push_back({finding::kChangedLines, "2 changed lines", 0, ""});
  TestReport onlyResults;
  onlyResults.key = "t.txtonly results";
  onlyResults.runs = {RunFigures{0, 2, 2, false, std::nullopt, 0, 0}};
  onlyResults.failures.push_back({finding::kEarlierReplayDiffered, "2 results lines", 0, ""});
  model.tests = {hostile, onlyResults};
  return model;
}

TEST(HtmlPageTest, IsSelfContained) {
  std::string html = renderHtmlPage(samplePage());
  // "//" also catches addresses without a scheme, and comments in the styles or markup that
  // contain it.
  for (const char* outside :
       {"http:", "https:", "//", "src=", "<link", "<script", "url(", "@import"})
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
}

TEST(HtmlPageTest, RunTextsCannotBecomeMarkup) {
  std::string html = renderHtmlPage(samplePage());
  EXPECT_NE(html.find("t.txt&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html.find("-&lt;td&gt;"), std::string::npos);
  EXPECT_NE(html.find("+&lt;/table&gt;\\r"), std::string::npos);
  // This works because the page's own cells carry attributes: a bare "<td>" could only come from
  // the reply.
  EXPECT_EQ(html.find("<td>"), std::string::npos);
}

TEST(HtmlPageTest, OpensWithTheVerdict) {
  ReportModel model = samplePage();
  std::string html = renderHtmlPage(model);
  size_t verdict = html.find("<section id=\"verdict\" class=\"failed\">\n<h1>Failed</h1>");
  ASSERT_NE(verdict, std::string::npos) << html;
  EXPECT_LT(verdict, html.find("<table id=\"summary\">"));
  EXPECT_NE(
      html.find("<li>1 test with changed lines: t.txt&lt;script&gt;alert(1)&lt;/script&gt;</li>"),
      std::string::npos);
  // The two replays are the two samples of the first test; the second test has none.
  EXPECT_NE(html.find("2 tests, 2 replays, 2 changed lines, 2 results lines"), std::string::npos);

  // Only the failures are cleared while the diff stays, so the verdict has to follow the failure
  // lists and not the changed lines.
  for (TestReport& t : model.tests) t.failures.clear();
  html = renderHtmlPage(model);
  EXPECT_NE(html.find("<section id=\"verdict\" class=\"passed\">\n<h1>Passed</h1>"),
            std::string::npos);
  // A passed verdict still carries the note on what was not checked.
  EXPECT_NE(html.find("Note: not checked whether every test ran"), std::string::npos);
}

TEST(HtmlPageTest, ChartAndDiffOnlyWhereThereIsSomethingToShow) {
  std::string html = renderHtmlPage(samplePage());
  // Splits the page at the second section: rfind from here looks back into what comes before it,
  // find looks ahead to the end.
  size_t second = html.find("<section class=\"test\" id=\"test-2\">");
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(html.rfind("<svg class=\"chart\"", second), std::string::npos);
  EXPECT_NE(html.rfind("<table class=\"diff\">", second), std::string::npos);
  EXPECT_EQ(html.find("<svg", second), std::string::npos);  // no replay, no chart
  EXPECT_EQ(html.find("class=\"diff\"", second), std::string::npos);
}

}  // namespace
}  // namespace quenda::report
