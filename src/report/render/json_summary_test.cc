#include "report/render/json_summary.h"

#include <gtest/gtest.h>

namespace quenda::report {
namespace {

// The text is made one test at a time; it must be the document's own dump.
TEST(JsonSummaryTest, TextIsTheDocumentDumped) {
  ReportModel model;
  model.runs.push_back(RunDir{".", "TestResults.txt", ".", {}, std::nullopt});
  EXPECT_EQ(renderJson(model, "1.0"), reportJson(model, "1.0").dump(2) + "\n");
  model.users.push_back(UserRun{0, "1", "PerformanceMetrics-1.txt", {}, {}});
  for (const char* key : {"t.txta", "t.txt\"b\"\n"}) {
    TestReport t;
    t.key = key;
    t.samples = {{1, 5}, {2, -3}};
    t.stats = durationStats(t.samples);
    t.users.push_back(UserFigures{0, t.samples, t.stats, 0, {}, 0, {}});
    t.runs.push_back(RunFigures{});
    model.tests.push_back(t);
  }
  std::string text = renderJson(model, "1.0");
  EXPECT_EQ(text, reportJson(model, "1.0").dump(2) + "\n");
  EXPECT_NE(text.find("\"key\": \"t.txt\\\"b\\\"\\\\x0A\""), std::string::npos) << text;
}

}  // namespace
}  // namespace quenda::report
