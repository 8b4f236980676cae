/*
 * Checks masks from reading them to applying them: mask files with sections, refused patterns,
 * match counts and replies that are not UTF-8, and shell quoting besides. Most tests fill a
 * MaskSet, take the masks of one key with forTest() and compare the result of masked(), which
 * makes the placeholder readable.
 */
#include "report/compare/masks.h"

#include <gtest/gtest.h>

namespace quenda::report {
namespace {

// Shows each placeholder as a plain "#". Every replacement shortens the text by two bytes, so the
// search comes to an end.
std::string masked(const TestMasks& masks, const std::string& line) {
  std::string out = masks.apply(line);
  for (size_t at; (at = out.find(kMaskPlaceholder)) != std::string::npos;)
    out.replace(at, kMaskPlaceholder.size(), "#");
  return out;
}

TEST(MasksTest, MaskFileHasCommentsAndSectionsPerTest) {
  MaskSet masks;
  std::string error;
  ASSERT_TRUE(
      masks.addFile("# a comment\n"
                    "[0-9]{2}:[0-9]{2}\r\n"
                    "\n"
                    " \t\n"
                    "[tests.txtnews]\n"
                    "visitor [0-9]+\n"
                    "(?:[x])\n"
                    "[odd: key, with ] and : ]\n"
                    "\\#[0-9]+\n",
                    "masks.txt", error))
      << error;
  // Nine lines give four masks: the comment, the empty line, the line of blanks and the two
  // section headers add none.
  ASSERT_EQ(masks.all().size(), 4u);
  EXPECT_EQ(masks.all()[0]->source, "masks.txt:2");
  EXPECT_FALSE(masks.all()[0]->test.has_value());
  EXPECT_EQ(masks.all()[1]->test, std::optional<std::string>("tests.txtnews"));
  EXPECT_EQ(masks.all()[2]->pattern, "(?:[x])");
  EXPECT_EQ(masks.all()[3]->test, std::optional<std::string>("odd: key, with ] and : "));

  TestMasks news = masks.forTest("tests.txtnews", std::nullopt);
  // The time pattern from before the first section, plus the two of the test's own section.
  EXPECT_EQ(news.masks().size(), 3u);
  // The three masks each match once: "visitor 12", "10:31" and the single "x".
  EXPECT_EQ(masked(news, "visitor 12 at 10:31, visitor x"), "# at #, visitor #");
  TestMasks home = masks.forTest("tests.txthome", std::nullopt);
  EXPECT_EQ(masked(home, "visitor 12 at 10:31"), "visitor 12 at #");
  // By the test name, when the workspace tells it.
  EXPECT_EQ(masks.forTest("other.txtnews", std::string("tests.txtnews")).masks().size(), 3u);
  EXPECT_EQ(masked(masks.forTest("odd: key, with ] and : ", std::nullopt), "#12"), "#");
  // Only the second section is left over; the mask for every test names no test and is not
  // reported.
  EXPECT_EQ(masks.unmatchedTests({"tests.txtnews"}, {std::nullopt}),
            std::vector<std::string>{"odd: key, with ] and : "});
}

TEST(MasksTest, NamesAPatternThatCannotBeUsed) {
  MaskSet masks;
  std::string error;
  EXPECT_FALSE(masks.addFile("ok\n\nvisitor [0-9\n", "masks.txt", error));
  EXPECT_EQ(error,
            "masks.txt:3: the pattern \"visitor [0-9\" cannot be used: missing ]: [0-9 "
            "(patterns are RE2 regular expressions)");
  EXPECT_FALSE(masks.add("(a)\\1", std::nullopt, "--ignore", error));  // RE2 has no backreferences
  // The pattern as written, not with its backslash doubled.
  EXPECT_TRUE(error.starts_with("--ignore: the pattern \"(a)\\1\" cannot be used: ")) << error;
}

TEST(MasksTest, CountsMatchesPerMask) {
  MaskSet masks;
  std::string error;
  ASSERT_TRUE(masks.add("[0-9]+", std::nullopt, "--ignore", error));
  ASSERT_TRUE(masks.add("id=[a-f]+", std::nullopt, "--ignore", error));
  // No mask names "k", so it gets just the masks for every test.
  TestMasks all = masks.forTest("k", std::nullopt);
  std::vector<size_t> matches;
  all.apply("1 2 id=ab", &matches);
  all.apply("3", &matches);
  // The counts add up over both calls: 1, 2 and 3 for the first mask, "id=ab" for the second.
  EXPECT_EQ(matches, (std::vector<size_t>{3, 1}));
}

// A reply in Latin-1, or with broken bytes, is masked as any other: "."
// matches any byte but a line end, and a UTF-8 literal matches its bytes.
TEST(MasksTest, MatchBytesOfRepliesThatAreNotUtf8) {
  // In the fifth case the literal is the two UTF-8 bytes of the letter, so the single Latin-1 byte
  // \xfc in the same line stays unmasked; the last case matches that byte by its value.
  struct Case {
    const char* pattern;
    std::string line;
    std::string masked;
  } cases[] = {
      {"caf.", "caf\xe9 au lait", "# au lait"},
      {".+", "\xff\xfe\x01 x", "#"},
      {"[^\\n]+", "a\xc3(b", "#"},
      {"\\C+", "\x80\x80", "#"},
      {"gr\xc3\xbcn [0-9]+", "gr\xc3\xbcn 12, gr\xfcn 3", "#, gr\xfcn 3"},
      {"\\xFC", "gr\xfcn", "gr#n"},
  };
  for (const Case& c : cases) {
    MaskSet masks;
    std::string error;
    ASSERT_TRUE(masks.add(c.pattern, std::nullopt, "--ignore", error)) << error;
    EXPECT_EQ(masked(masks.forTest("k", std::nullopt), c.line), c.masked) << c.pattern;
  }
}

TEST(MasksTest, QuotesForAShell) {
  EXPECT_EQ(shellQuote("tests.txtnews"), "tests.txtnews");
  EXPECT_EQ(shellQuote("visitor [0-9]+"), "'visitor [0-9]+'");
  // The quote inside is written by leaving the quoted part, adding an escaped quote and entering
  // it again.
  EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
  EXPECT_EQ(shellQuote(""), "''");
}

}  // namespace
}  // namespace quenda::report
