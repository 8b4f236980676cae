#include "report/compare/line_views.h"

#include <gtest/gtest.h>

#include <string>

namespace quenda::report {
namespace {

std::vector<std::string> all(const LineViews& lines) {
  std::vector<std::string> out;
  for (std::string_view line : lines) out.emplace_back(line);
  return out;
}

// Lines of either text, in any order, read back as they were added; a line
// of neither text (as of a text past what an offset holds) makes every line
// a view of its own, the earlier ones too.
TEST(LineViewsTest, LinesOfEitherTextReadBackAsAdded) {
  std::string text = "alpha\nbeta\n", other = "GAMMA", elsewhere = "delta";
  std::string_view t = text, o = other;
  LineViews lines(t, o);
  lines.push_back(o.substr(0, 2));
  lines.push_back(t.substr(6, 4));
  lines.push_back(o);
  lines.push_back(t.substr(0, 5));
  lines.push_back(t.substr(11, 0));
  EXPECT_EQ(all(lines), (std::vector<std::string>{"GA", "beta", "GAMMA", "alpha", ""}));
  LineViews same(t);  // the other text not named: its lines are views of their own
  same.push_back(o.substr(0, 2));
  same.push_back(t.substr(6, 4));
  EXPECT_NE(same, lines);
  same.push_back(std::string_view(other));
  same.push_back(t.substr(0, 5));
  same.push_back(t.substr(11, 0));
  EXPECT_EQ(same, lines);  // by their bytes, wherever they are
  lines.push_back(elsewhere);
  EXPECT_EQ(all(lines), (std::vector<std::string>{"GA", "beta", "GAMMA", "alpha", "", "delta"}));
  EXPECT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2].data(), other.data());
  EXPECT_TRUE(LineViews().empty());
}

}  // namespace
}  // namespace quenda::report
