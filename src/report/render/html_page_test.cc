/*
 * Tests the page as text, by searching the rendered string for exact pieces of markup, so a
 * changed attribute order or spacing in the renderer shows up here as a failure. The tests build
 * on samplePage, a model with one run and two failing tests, and some of them alter their copy by
 * clearing failures or adding passing tests. The sizes they choose, 1, 201 and 1001 passing tests,
 * fall on different sides of the renderer's limits of 100 and 1000.
 */
#include "report/render/html_page.h"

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
  // The first line differs and the second is the same, which gives one deleted and one added line
  // and so the "2 changed lines" that other tests look for. The carriage return is there to see
  // how an invisible character is shown.
  figures.diff = ReplyDiff{"e", "a", diffLines({"<td>", "same"}, {"</table>\r"s, "same"})};
  figures.changedLines = changedLineCount(figures.diff->hunks);
  hostile.runs = {figures};
  // The entry in failures is what makes the test count as failed; the changed lines alone would
  // not.
  hostile.failures.push_back({finding::kChangedLines, "2 changed lines", 0, ""});
  TestReport onlyResults;
  // Has neither samples nor a diff, so it stands for a failing test with nothing to draw.
  onlyResults.key = "t.txtonly results";
  onlyResults.runs = {RunFigures{0, 2, 2, false, std::nullopt, 0, 0}};
  onlyResults.failures.push_back({finding::kEarlierReplayDiffered, "2 results lines", 0, ""});
  model.tests = {hostile, onlyResults};
  return model;
}

TEST(HtmlPageTest, IsSelfContained) {
  std::string html = renderHtmlPage(samplePage());
  // The two slashes also catch addresses without a scheme. An svg element that named its XML
  // namespace by address would fail here as well, and the script entry would find the sample's key
  // if it were left unescaped.
  for (const char* outside :
       {"http:", "https:", "//", "src=", "<link", "<script", "url(", "@import"})
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
}

TEST(HtmlPageTest, RunTextsCannotBecomeMarkup) {
  std::string html = renderHtmlPage(samplePage());
  EXPECT_NE(html.find("t.txt&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html.find("-&lt;td&gt;"), std::string::npos);
  // The backslash and r are two visible characters here, the carriage return of the reply made
  // readable.
  EXPECT_NE(html.find("+&lt;/table&gt;\\r"), std::string::npos);
  // The renderer gives each of its cells a class, so a bare td tag could only have come from the
  // reply.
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
  // Completeness is not checked in the sample, so the replays stand without an expected number.
  // Both replays belong to the first test.
  EXPECT_NE(html.find("2 tests, 2 replays, 2 changed lines, 2 results lines"), std::string::npos);

  // Clearing the failures is enough to turn the verdict, although the runs keep their changed
  // lines.
  for (TestReport& t : model.tests) t.failures.clear();
  html = renderHtmlPage(model);
  EXPECT_NE(html.find("<section id=\"verdict\" class=\"passed\">\n<h1>Passed</h1>"),
            std::string::npos);
  EXPECT_NE(html.find("Note: not checked whether every test ran"), std::string::npos);
}

TEST(HtmlPageTest, ChartAndDiffOnlyWhereThereIsSomethingToShow) {
  std::string html = renderHtmlPage(samplePage());
  // Splits the page at the second test: rfind searches back from here, into the first test's part,
  // and find searches on from here to the end of the page.
  size_t second = html.find("<section class=\"test\" id=\"test-2\">");
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(html.rfind("<svg class=\"chart\"", second), std::string::npos);
  EXPECT_NE(html.rfind("<table class=\"diff\">", second), std::string::npos);
  EXPECT_EQ(html.find("<svg", second), std::string::npos);  // no replay, no chart
  EXPECT_EQ(html.find("class=\"diff\"", second), std::string::npos);
}

// A passing test has its row, in the table of the passing tests, and no
// details; the failing ones keep theirs. That table is open while it is
// short and closed once it holds many rows.
TEST(HtmlPageTest, PassingTestsHaveTheirRowAlone) {
  ReportModel model = samplePage();
  TestReport passed;
  passed.key = "t.txtfine";
  passed.samples = {{1, 5}, {2, 6}};
  passed.stats = durationStats(passed.samples);
  passed.runs = {RunFigures{}};
  model.tests.push_back(passed);
  std::string html = renderHtmlPage(model);

  // Cuts out the first table alone, because the passing test's name is expected further down and
  // would otherwise hide a mistake.
  std::string summary = html.substr(html.find("<table id=\"summary\">"));
  summary = summary.substr(0, summary.find("</table>"));
  EXPECT_NE(summary.find("href=\"#test-1\""), std::string::npos) << summary;
  EXPECT_EQ(summary.find("t.txtfine"), std::string::npos) << summary;
  size_t passing = html.find("<details id=\"passing\" open><summary>1 passing test</summary>");
  ASSERT_NE(passing, std::string::npos) << html;
  EXPECT_NE(html.find("<td class=\"key\">t.txtfine</td>", passing), std::string::npos);
  EXPECT_NE(html.find("<section class=\"test\" id=\"test-2\">"), std::string::npos);
  // The passing test is third in the model, so test-3 would be the id of its details.
  EXPECT_EQ(html.find("id=\"test-3\""), std::string::npos);
  EXPECT_NE(html.find("The passing test is shown by its row alone"), std::string::npos);

  // Makes 201 passing tests, past the 100 that keep the part open and bar the chart from showing
  // them, but still few enough for a table.
  for (int i = 0; i < 200; ++i) model.tests.push_back(passed);
  html = renderHtmlPage(model);
  EXPECT_NE(html.find("<details id=\"passing\"><summary>201 passing tests</summary>"),
            std::string::npos);
  // Their medians are then in their table, not in the chart of the medians.
  size_t medians = html.find("<section id=\"medians\">");
  ASSERT_NE(medians, std::string::npos);
  std::string chart = html.substr(medians, html.find("</section>", medians) - medians);
  EXPECT_NE(chart.find("Median duration per failing test"), std::string::npos) << chart;
  EXPECT_EQ(chart.find("t.txtfine"), std::string::npos) << chart;
}

// Past a thousand passing tests, their rows are lines of text in the closed
// part: the figures aligned, the name last and shown as text; the table of
// the phases keeps the failing tests' rows and names where the others are.
TEST(HtmlPageTest, ManyPassingTestsAreLinesOfText) {
  ReportModel model = samplePage();
  // Of the failing tests only the first gets phases, so the table of phases should have one row.
  model.tests[0].phases = {ReplayPhases{1000, 2000, 0, 7000, 9000}};
  TestReport passed;
  passed.samples = {{1, 5}, {2, 6}};
  passed.stats = durationStats(passed.samples);
  passed.runs = {RunFigures{}};
  passed.phases = {ReplayPhases{1000, 2000, 0, 4000, 5000}};
  // 1001 is the first count past the limit for a table. The keys contain a tag, to see that lines
  // of text are escaped too.
  for (int i = 0; i < 1001; ++i) {
    passed.key = "t.txt<b>" + std::to_string(i);
    model.tests.push_back(passed);
  }
  std::string html = renderHtmlPage(model);
  size_t lines = html.find(
      "<details id=\"passing\"><summary>1001 passing tests</summary>\n<pre id=\"passing-lines\">");
  ASSERT_NE(lines, std::string::npos) << html.substr(0, 5000);
  EXPECT_EQ(html.find("<table id=\"passing-tests\">"), std::string::npos);
  std::string text = html.substr(lines, html.find("</pre>", lines) - lines);
  // Pins down the alignment: numbers end under the last letter of their title, and "passed" is
  // padded to the width of "verdict" before the two blanks that lead to the name.
  EXPECT_NE(text.find(">replays  changed lines  results lines  min ms  median ms  p90 ms  p99 ms  "
                      "max ms  verdict  test\n"
                      "      2              0              0       5          5       6       6  "
                      "     6  passed   t.txt&lt;b&gt;0\n"),
            std::string::npos)
      << text.substr(0, 1000);
  EXPECT_NE(text.find("  passed   t.txt&lt;b&gt;1000\n"), std::string::npos);
  EXPECT_EQ(text.find("<b>"), std::string::npos);
  // The failing tests keep their rows and details.
  EXPECT_NE(html.find("<section class=\"test\" id=\"test-2\">"), std::string::npos);
  EXPECT_NE(html.find("href=\"#test-1\""), std::string::npos);
  std::string phases = html.substr(html.find("<section id=\"phases\">"));
  phases = phases.substr(0, phases.find("</section>"));
  EXPECT_NE(phases.find("Those of the 1001 passing tests are in the JSON file (--json) alone."),
            std::string::npos)
      << phases;
  // The first and the last row start at the same place, so there is just one row. No row at all
  // would satisfy this too, which the next check rules out.
  EXPECT_EQ(phases.find("<tr><td"), phases.rfind("<tr><td")) << phases;
  EXPECT_NE(phases.find("<tr><td class=\"key\">t.txt&lt;script&gt;"), std::string::npos) << phases;
}

}  // namespace
}  // namespace quenda::report
