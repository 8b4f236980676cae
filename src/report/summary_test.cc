/*
 * Follows durations from the text of a metrics and a results file to the printed table. The
 * percentile rule is tested alone first, then the rows that summarize makes from both inputs, and
 * last the formatted text, byte for byte. summaryOf is the shared way in for the last two, and it
 * also expects both inputs to parse without a problem.
 */
#include "report/summary.h"

#include <gtest/gtest.h>

#include "report/table.h"

namespace quenda::report {
namespace {

TEST(NearestRankTest, TakesTheValueAtTheCeilingRank) {
  std::vector<int64_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // The ceiling shows between 90 and 91 percent of ten values: (900 + 99) / 100 is rank 9, (910 +
  // 99) / 100 is rank 10.
  struct Case {
    std::vector<int64_t> sorted;
    int percent;
    int64_t value;
  } cases[] = {
      {{42}, 50, 42}, {{42}, 99, 42}, {{10, 20}, 50, 10},  // an even count takes the lower middle
      {{10, 20}, 90, 20}, {ten, 50, 5}, {ten, 90, 9}, {ten, 91, 10}, {ten, 99, 10},
      {ten, 100, 10},  {ten, 1, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nearestRank(c.sorted, c.percent), c.value)
        << c.sorted.size() << " values, p" << c.percent;
}

// What one test of a summary should show.
struct Row {
  std::string key;
  size_t replays, failed;
  std::optional<DurationStats> stats;
};

// A metrics line such as "t.txta ,2 - 10" holds the key, the iteration and the duration; a results
// line starts with the key as well.
struct Case {
  const char* name;
  std::string metrics, results;
  std::vector<Row> rows;
};

std::vector<TestSummary> summaryOf(const std::string& metrics, const std::string& results) {
  std::vector<std::string> problems;
  // The metrics come first because their keys are handed to readResults.
  auto m = readMetrics(metrics, "metrics", problems);
  auto r = readResults(results, "results", metricsKeys(m), problems);
  // The message is evaluated only on failure, so front() is not called on an empty vector.
  EXPECT_TRUE(problems.empty()) << problems.front();
  return summarize(m, r);
}

TEST(SummaryTest, GivesOneRowPerTest) {
  // In the case of many replays n is 11, so the ranks are 6, 10 and 11 for p50, p90 and p99: 60,
  // 100 and 1000 of the sorted durations.
  const Case cases[] = {
      {"one replay", "t.txtlogin ,1 - 250\n", "", {{"t.txtlogin", 1, 0, DurationStats{250, 250, 250, 250, 250}}}},
      {"many replays, out of order",
       "t.txta ,1 - 70\nt.txta ,2 - 10\nt.txta ,3 - 40\nt.txta ,4 - 20\nt.txta ,5 - 100\n"
       "t.txta ,6 - 30\nt.txta ,7 - 90\nt.txta ,8 - 60\nt.txta ,9 - 50\nt.txta ,10 - 80\n"
       "t.txta ,11 - 1000\n",
       "t.txta,  Failed,x\nt.txta,  Failed,\nt.txta,  Failed,y\n",
       {{"t.txta", 11, 3, DurationStats{10, 60, 100, 1000, 1000}}}},
      {"names with spaces and commas, in order of first appearance",
       "my dir, v2/t.txtsign in ,1 - 5\nmy dir, v2/t.txtb, c ,1 - 7\nmy dir, v2/t.txtsign in ,2 - 3\n",
       "my dir, v2/t.txtb, c,  Failed,z\n",
       {{"my dir, v2/t.txtsign in", 2, 0, DurationStats{3, 3, 5, 5, 5}},
        {"my dir, v2/t.txtb, c", 1, 1, DurationStats{7, 7, 7, 7, 7}}}},
      {"a test only in the results file has no durations",
       "t.txta ,1 - 1\n", "t.txtz,  Failed,q\nt.txtz,  Failed,r\n",
       {{"t.txta", 1, 0, DurationStats{1, 1, 1, 1, 1}}, {"t.txtz", 0, 2, std::nullopt}}},
      {"the same test twice in a workspace", "t.txta ,1 - 4\nt.txta ,2 - 6\nt.txta ,1 - 2\n", "",
       {{"t.txta", 3, 0, DurationStats{2, 4, 6, 6, 6}}}},
      {"empty files", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TestSummary> tests = summaryOf(c.metrics, c.results);
    ASSERT_EQ(tests.size(), c.rows.size());
    for (size_t i = 0; i < tests.size(); ++i) {
      const Row& want = c.rows[i];
      EXPECT_EQ(tests[i].key, want.key);
      EXPECT_EQ(tests[i].samples.size(), want.replays);
      EXPECT_EQ(tests[i].failedLines, want.failed);
      // Fatal, since the comparison below dereferences both sides; past this line one check for a
      // missing value covers both.
      ASSERT_EQ(tests[i].stats.has_value(), want.stats.has_value());
      if (!want.stats) continue;
      const DurationStats &got = *tests[i].stats, &w = *want.stats;
      // Comparing vectors prints all five figures at once, and the outer parentheses keep the
      // macro from splitting at the commas.
      EXPECT_EQ((std::vector<int64_t>{got.min, got.median, got.p90, got.p99, got.max}),
                (std::vector<int64_t>{w.min, w.median, w.p90, w.p99, w.max}));
    }
  }
}

TEST(SummaryTableTest, AlignsColumnsAndTotals) {
  // The "ä" is two bytes but one column, and the carriage return shows as two characters, so byte
  // counts would misalign that row.
  std::string table = formatSummaryTable(
      summaryOf("t.txtlogin ,1 - 120\nt.txtlogin ,2 - 1400\nt.txtä\r ,1 - 5\n",
                "t.txtlogin,  Failed,x\nt.txtgone,  Failed,\n"));
  EXPECT_EQ(table,
            "test        replays  failed lines  min ms  median ms  p90 ms  p99 ms  max ms\n"
            "t.txtlogin        2             1     120        120    1400    1400    1400\n"
            "t.txtä\\r          1             0       5          5       5       5       5\n"
            "t.txtgone         0             1       -          -       -       -       -\n"
            "3 tests, 3 replays, 2 failed lines\n");
}

}  // namespace
}  // namespace quenda::report
