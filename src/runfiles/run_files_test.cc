/*
 * Holds the functions that build run file names and lines against the parsers that take them
 * apart. Names and two sample lines are also compared with literals, since a round trip alone
 * would still pass if a mark changed for writer and parser alike.
 */
#include "runfiles/run_files.h"

#include <gtest/gtest.h>

#include "runfiles/metrics_file.h"
#include "runfiles/results_file.h"

namespace quenda {
namespace {

TEST(RunFiles, NamesAreBuiltByPlainConcatenation) {
  EXPECT_EQ(metricsFileName("5"), "PerformanceMetrics-5.txt");
  EXPECT_EQ(metricsFileName("team a"), "PerformanceMetrics-team a.txt");
  EXPECT_EQ(testKey("dir/tests.txt", "login"), "dir/tests.txtlogin");
  EXPECT_EQ(expectedReplyFile("tests.txtlogin"), "tests.txtlogin-exp.txt");
  EXPECT_EQ(actualReplyFile("tests.txtlogin"), "tests.txtlogin-act.txt");

  std::string users;
  EXPECT_TRUE(isMetricsFileName("PerformanceMetrics-team a.txt", &users));
  EXPECT_EQ(users, "team a");
  // The users part may be empty as long as the prefix keeps its "-". Without it the name has 22
  // characters, one fewer than prefix and suffix together.
  EXPECT_TRUE(isMetricsFileName("PerformanceMetrics-.txt", &users));
  EXPECT_EQ(users, "");
  EXPECT_FALSE(isMetricsFileName("PerformanceMetrics.txt"));
  EXPECT_FALSE(isMetricsFileName("PerformanceMetrics-1.txt.tmp"));
}

// What the runner writes, quenda-report reads back, whatever the key holds.
TEST(RunFiles, LinesReadBackAsWritten) {
  // The last key holds both metrics marks, " ," and " - ", so splitting at the first ones would
  // cut it short.
  for (const char* key : {"tests.txtlogin", "my tests.txtsign in, step 2", "a ,b - c.txtx"}) {
    SCOPED_TRACE(key);
    std::string line = metricsLine(key, 3, -250);
    ASSERT_TRUE(line.ends_with("\n"));
    // The parsers take a line without its line end.
    line.pop_back();
    MetricsEntry metrics;
    std::string reason;
    ASSERT_TRUE(parseMetricsLine(line, metrics, reason)) << reason;
    EXPECT_EQ(metrics.key, key);
    EXPECT_EQ(metrics.iteration, 3);
    EXPECT_EQ(metrics.duration, -250);

    line = resultsLine(key, "Welcome,  Failed,back");
    line.pop_back();
    ResultsEntry results;
    // The actual line brings a second mark, but the text before that one is no known key, so the
    // shorter prefix is chosen.
    ASSERT_TRUE(parseResultsLine(line, KnownKeys({key}), results, reason)) << reason;
    EXPECT_EQ(results.key, key);
    EXPECT_EQ(results.actualLine, "Welcome,  Failed,back");
  }
  EXPECT_EQ(metricsLine("tests.txtlogin", 3, 250), "tests.txtlogin ,3 - 250\n");
  EXPECT_EQ(resultsLine("tests.txtlogin", "Welcome"), "tests.txtlogin,  Failed,Welcome\n");
}

}  // namespace
}  // namespace quenda
