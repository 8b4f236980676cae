#include "util/text.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;
using namespace std::string_literals;

TEST(SplitLines, CutsAtLineFeedsOnly) {
  struct Case {
    std::string text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\nb\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\n\nb\n\n", {"a", "", "b", ""}},
      {"a\r\nb\r", {"a\r", "b\r"}},
      {"x\0y\nz"s, {"x\0y"s, "z"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quenda::splitLines(c.text), c.lines) << c.text;
    std::vector<std::string_view> views = quenda::splitLineViews(c.text);
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), c.lines) << c.text;
  }
}

TEST(AsciiCase, FoldsOnlyTheAsciiLetters) {
  EXPECT_TRUE(quenda::equalsIgnoringAsciiCase("Location:", "location:"));
  EXPECT_FALSE(quenda::equalsIgnoringAsciiCase("\xC9", "\xE9"));  // Latin-1 É and é stay apart
  EXPECT_FALSE(quenda::equalsIgnoringAsciiCase("ab", "abc"));
  EXPECT_TRUE(quenda::startsWithIgnoringAsciiCase("HTTPS://x", "https://"));
  EXPECT_FALSE(quenda::startsWithIgnoringAsciiCase("http", "https://"));
  EXPECT_EQ(quenda::lowerAscii('['), '[');
  EXPECT_EQ(quenda::lowerAscii('@'), '@');
}

}  // namespace
