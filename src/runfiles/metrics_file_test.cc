/*
 * Checks the metrics parser one line at a time and then the reader on whole texts. The line tests
 * run tables of accepted and refused forms. The reader tests count entries and problems together,
 * so a line that is lost without being named shows up as well.
 */
#include "runfiles/metrics_file.h"

#include <gtest/gtest.h>

#include "runfiles/run_files.h"

namespace quenda {
namespace {

// One accepted line with the three parts it has to come apart into.
struct GoodLine {
  const char* line;
  const char* key;
  int64_t iteration, duration;
};

// The rows put the separators where a search from the left would cut wrongly. In "a ,b - c.txtx ,y
// - z ,12 - 0" the last " - " gives duration 0, the " ,' before it gives iteration 12, and the
// earlier ones stay in the key. An empty key and a negative duration are accepted too.
TEST(MetricsLineTest, ParsesFromTheRight) {
  const GoodLine cases[] = {
      {"tests.txtlogin ,3 - 250", "tests.txtlogin", 3, 250},
      // The key keeps blanks, commas and the separators themselves.
      {"my tests.txtsign in, step 2 ,1 - 7", "my tests.txtsign in, step 2", 1, 7},
      {"a ,b - c.txtx ,y - z ,12 - 0", "a ,b - c.txtx ,y - z", 12, 0},
      {"dir/t.txt ,5 - -3", "dir/t.txt", 5, -3},
      {" ,1 - 1", "", 1, 1},
      {"t.txtx ,2 - 40\r", "t.txtx", 2, 40},
      {"t.txtx ,1 - 9223372036854775807", "t.txtx", 1, INT64_MAX},
  };
  for (const GoodLine& c : cases) {
    SCOPED_TRACE(c.line);
    MetricsEntry entry;
    std::string reason;
    // An ASSERT ends the whole test at the first line that fails, since the fields compared below
    // would mean nothing then.
    ASSERT_TRUE(parseMetricsLine(c.line, entry, reason)) << reason;
    EXPECT_EQ(entry.key, c.key);
    EXPECT_EQ(entry.iteration, c.iteration);
    EXPECT_EQ(entry.duration, c.duration);
  }
}

// Besides the missing separators, the rows cover what the integer check refuses: signs and blanks
// before the iteration, and an empty, partly numeric, sign-only or too large duration. Each
// refusal must also give a reason, as that is the text the reader reports.
TEST(MetricsLineTest, RejectsOtherForms) {
  const char* cases[] = {
      "",
      "tests.txtlogin 3 - 250",   // no " ,"
      "tests.txtlogin ,3 -250",   // no " - "
      "tests.txtlogin ,0 - 250",  // iterations count from 1
      "tests.txtlogin ,-1 - 250",
      "tests.txtlogin ,+1 - 250",
      "tests.txtlogin , 1 - 250",
      "tests.txtlogin ,1 - ",
      "tests.txtlogin ,1 - 25x",
      "tests.txtlogin ,1 - -",
      "tests.txtlogin ,1 - 99999999999999999999",
      "tests.txtlogin ,1 - 250 ",
  };
  for (const char* line : cases) {
    MetricsEntry entry;
    std::string reason;
    EXPECT_FALSE(parseMetricsLine(line, entry, reason)) << line;
    EXPECT_FALSE(reason.empty()) << line;
  }
}

TEST(MetricsFileTest, NamesAndSkipsBadLinesKeepsTheRest) {
  std::vector<std::string> problems;
  auto entries = readMetrics("t.txta ,1 - 10\nnonsense\nt.txta ,2 - 11\n\nt.txtb ,1 - 5\n",
                             "PerformanceMetrics-7.txt", problems);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].duration, 11);
  EXPECT_EQ(entries[2].key, "t.txtb");
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_TRUE(problems[0].starts_with("PerformanceMetrics-7.txt:2: ")) << problems[0];
  EXPECT_TRUE(problems[1].starts_with("PerformanceMetrics-7.txt:4: ")) << problems[1];
}

// A run killed in the middle of a write leaves a last line without its line
// end, which may look whole ("t.txtb ,1 - 5" of "t.txtb ,1 - 512"): it is
// named as damaged, never taken.
TEST(MetricsFileTest, ALastLineWithoutLineEndIsDamaged) {
  std::vector<std::string> problems;
  // The second line would parse as duration 5 on its own, so only the check for the line end, made
  // before parsing, can keep it out.
  auto entries = readMetrics("t.txta ,1 - 10\nt.txtb ,1 - 5", "PerformanceMetrics-7.txt", problems);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(problems, std::vector<std::string>{"PerformanceMetrics-7.txt:2: " +
                                               std::string(kNoLineEndReason)});
}

}  // namespace
}  // namespace quenda
