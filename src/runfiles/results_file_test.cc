#include "runfiles/results_file.h"

#include <gtest/gtest.h>

namespace quenda {
namespace {

using namespace std::string_literals;

struct Case {
  std::string line;
  std::vector<std::string> knownKeys;
  std::string key, actual;
};

TEST(ResultsLineTest, SplitsKeyFromActualLine) {
  const Case cases[] = {
      {"tests.txtlogin,  Failed,Welcome", {}, "tests.txtlogin", "Welcome"},
      {"tests.txtlogin,  Failed,", {"tests.txtlogin"}, "tests.txtlogin", ""},
      // The actual line may hold the mark itself.
      {"t.txtx,  Failed,a,  Failed,b", {}, "t.txtx", "a,  Failed,b"},
      // Carriage returns and zero bytes belong to the actual line.
      {"t.txtx,  Failed,a\0b\r"s, {"t.txtx"}, "t.txtx", "a\0b\r"s},
      // A workspace argument with commas and blanks.
      {"my dir, v2/t.txtsign in,  Failed,x", {}, "my dir, v2/t.txtsign in", "x"},
      // A key that holds the mark is only found among the known keys, and
      // the longest known key that fits wins.
      {"odd,  Failed,dir/t.txtlogin,  Failed,x",
       {"odd", "odd,  Failed,dir/t.txtlogin"},
       "odd,  Failed,dir/t.txtlogin",
       "x"},
      // A known key that is not followed by the mark does not count.
      {"t.txtlogin,  Failed,x", {"t.txtlog"}, "t.txtlogin", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ResultsEntry entry;
    std::string reason;
    ASSERT_TRUE(parseResultsLine(c.line, c.knownKeys, entry, reason)) << reason;
    EXPECT_EQ(entry.key, c.key);
    EXPECT_EQ(entry.actualLine, c.actual);
  }
}

TEST(ResultsFileTest, NamesLinesWithoutTheMark) {
  std::vector<std::string> problems;
  auto entries = readResults("t.txta,  Failed,x\nt.txta, Failed,y\n\nt.txtb,  Failed,\n",
                             "TestResults.txt", {}, problems);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].key, "t.txtb");
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_TRUE(problems[0].starts_with("TestResults.txt:2: ")) << problems[0];
  EXPECT_TRUE(problems[1].starts_with("TestResults.txt:3: ")) << problems[1];
}

}  // namespace
}  // namespace quenda
