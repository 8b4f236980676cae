#include "report/compare/results_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quenda::report {
namespace {

using Lines = std::vector<std::string_view>;

TEST(ResultsCheckTest, IdenticalBlocksOnePerReplay) {
  struct Case {
    Lines lines;
    size_t replays;
    bool identical;
  } cases[] = {
      {{}, 3, true},
      {{"a", "b", "a", "b"}, 2, true},
      {{"a", "b", "a", "c"}, 2, false},
      {{"visitor 2", "visitor 3", "visitor 4"}, 3, false},
      {{"a", "b", "a"}, 2, false},  // one replay differed in more lines
      {{"a", "b", "c"}, 1, true},
      {{"a"}, 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(formsIdenticalBlocks(c.lines, c.replays), c.identical) << c.lines.size();
}

TEST(ResultsCheckTest, CountsLinesTheMasksDoNotAccountFor) {
  std::string text = "<h1>News</h1>\nvisitor #\n<p>offer</p>\nat #";
  LineViews expected(text);
  for (size_t at = 0; at <= text.size();) {
    size_t end = std::min(text.find('\n', at), text.size());
    expected.push_back(std::string_view(text).substr(at, end - at));
    at = end + 1;
  }
  struct Case {
    const char* name;
    Lines lines, masked;
    size_t replays, unexplained;
  } cases[] = {
      {"each replay's counter",
       {"visitor 2", "at 5", "visitor 3", "at 6"},
       {"visitor #", "at #", "visitor #", "at #"},
       2,
       0},
      {"a line no mask matched", {"visitor 2", "<p>sale</p>"}, {"visitor #", "<p>sale</p>"}, 1, 1},
      {"masked, but like no expected line", {"visitor 2 of 3"}, {"visitor # of #"}, 1, 1},
      // Two passes over the expected reply need two replays.
      {"more passes than replays", {"at 5", "visitor 2"}, {"at #", "visitor #"}, 1, 1},
      {"a pass per replay", {"at 5", "visitor 2"}, {"at #", "visitor #"}, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unexplainedResults(c.lines, c.masked, &expected, c.replays), c.unexplained);
    EXPECT_EQ(unexplainedResults(c.lines, c.masked, nullptr, c.replays), c.lines.size());
  }
}

}  // namespace
}  // namespace quenda::report
