/*
 * Checks the line diff in two ways: small cases against their exact unified text, and random or
 * large inputs by applying the hunks like a patch. unified() runs split, diff and format in one
 * go, while applyHunks() rebuilds the actual side from the expected lines and the hunks and checks
 * headers and line numbers on the way. Applying accepts a script of any length that is correct, so
 * the large test also checks changedLineCount. The random generators have fixed seeds, so a
 * failing input comes back on the next run.
 */
#include "report/compare/line_diff.h"

#include <gtest/gtest.h>

#include <random>

#include "util/text.h"

namespace quenda::report {
namespace {

using namespace std::string_literals;

// The short side names keep the expected texts below readable; the context is the default of 3
// lines.
std::string unified(const std::string& expected, const std::string& actual) {
  return formatUnifiedDiff(diffLines(splitLines(expected), splitLines(actual)), "e", "a");
}

TEST(LineDiffTest, UnifiedHunks) {
  struct Case {
    const char* name;
    std::string expected, actual, diff;
  } cases[] = {
      {"equal replies", "a\nb\n", "a\nb\n", "--- e\n+++ a\n"},
      {"a changed line in the middle", "1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\n2\n3\n4\nX\n6\n7\n8\n9\n",
       "--- e\n+++ a\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+X\n 6\n 7\n 8\n"},
      {"a line added at the start", "a\nb\n", "new\na\nb\n",
       "--- e\n+++ a\n@@ -1,2 +1,3 @@\n+new\n a\n b\n"},
      {"the last line removed", "a\nb\nc\nd\ne\n", "a\nb\nc\nd\n",
       "--- e\n+++ a\n@@ -2,4 +2,3 @@\n b\n c\n d\n-e\n"},
      {"nothing recorded", "", "x\ny\n", "--- e\n+++ a\n@@ -0,0 +1,2 @@\n+x\n+y\n"},
      {"nothing replayed", "x\ny\n", "", "--- e\n+++ a\n@@ -1,2 +0,0 @@\n-x\n-y\n"},
      {"changes 6 lines apart share a hunk", "a\n1\n2\n3\n4\n5\n6\nb\n", "A\n1\n2\n3\n4\n5\n6\nB\n",
       "--- e\n+++ a\n@@ -1,8 +1,8 @@\n-a\n+A\n 1\n 2\n 3\n 4\n 5\n 6\n-b\n+B\n"},
      {"changes 7 lines apart do not", "a\n1\n2\n3\n4\n5\n6\n7\nb\n", "A\n1\n2\n3\n4\n5\n6\n7\nB\n",
       "--- e\n+++ a\n@@ -1,4 +1,4 @@\n-a\n+A\n 1\n 2\n 3\n@@ -6,4 +6,4 @@\n 5\n 6\n 7\n-b\n+B\n"},
      // Line ends inside the reply: "\r" and zero bytes are shown escaped.
      {"carriage returns and zero bytes", "ok\r\nz\0z\n"s, "ok\nz\0z\\\n"s,
       "--- e\n+++ a\n@@ -1,2 +1,2 @@\n-ok\\r\n-z\\0z\n+ok\n+z\\0z\\\\\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unified(c.expected, c.actual), c.diff);
  }
}

TEST(LineDiffTest, NumbersEveryLineOfBothSides) {
  auto hunks = diffLines({"a", "b", "c"}, {"a", "x", "c", "d"});
  // An assertion that ends the test, as hunks[0] is read next.
  ASSERT_EQ(hunks.size(), 1u);
  std::vector<std::tuple<DiffKind, size_t, size_t>> numbers;
  for (const DiffLine& l : hunks[0].lines) numbers.emplace_back(l.kind, l.oldNumber, l.newNumber);
  using K = DiffKind;
  EXPECT_EQ(numbers, (std::vector<std::tuple<DiffKind, size_t, size_t>>{{K::kCommon, 1, 1},
                                                                        {K::kDeleted, 2, 0},
                                                                        {K::kAdded, 0, 2},
                                                                        {K::kCommon, 3, 3},
                                                                        {K::kAdded, 0, 4}}));
}

// Applies `hunks` to `expected` the way a patch program would, checking
// each hunk's header against its lines on the way.
std::vector<std::string> applyHunks(const std::vector<std::string>& expected,
                                    const std::vector<Hunk>& hunks) {
  std::vector<std::string> out;
  size_t next = 0;  // index of the next expected line not yet copied
  for (const Hunk& h : hunks) {
    size_t oldCount = 0, newCount = 0;
    for (const DiffLine& l : h.lines) {
      // A common line counts on both sides, so the two sums may exceed the number of lines in the
      // hunk.
      oldCount += l.kind != DiffKind::kAdded;
      newCount += l.kind != DiffKind::kDeleted;
    }
    EXPECT_EQ(oldCount, h.oldCount);
    EXPECT_EQ(newCount, h.newCount);
    size_t start = h.oldCount ? h.oldStart - 1 : h.oldStart;
    EXPECT_GE(start, next) << "hunks overlap or go backwards";
    out.insert(out.end(), expected.begin() + static_cast<long>(next),
               expected.begin() + static_cast<long>(start));
    // The same start rule for the actual side, where the lines built so far must end right where
    // the hunk begins.
    EXPECT_EQ(h.newCount ? h.newStart - 1 : h.newStart, out.size());
    size_t at = start;
    for (const DiffLine& l : h.lines) {
      if (l.kind != DiffKind::kAdded) {
        EXPECT_EQ(l.oldNumber, at + 1);
        // at() throws past the end, so a hunk that is too long fails the test instead of reading
        // outside the vector.
        EXPECT_EQ(expected.at(at), l.text);
        ++at;
      }
      if (l.kind != DiffKind::kDeleted) {
        out.push_back(l.text);
        // Checked after the push, when the size is the 1-based number of the line just added.
        EXPECT_EQ(l.newNumber, out.size());
      }
    }
    next = at;
  }
  // The lines behind the last hunk are unchanged; without hunks this copies the whole expected
  // side.
  out.insert(out.end(), expected.begin() + static_cast<long>(next), expected.end());
  return out;
}

// Random edits on both sides of the length order, which the library handles
// by swapping its inputs internally.
TEST(LineDiffTest, HunksTurnExpectedIntoActual) {
  std::mt19937 random(6);
  // Gives 0 to n - 1; n must not be 0, so the callers check for an empty vector or add 1 to its
  // size.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 500; ++round) {
    std::vector<std::string> expected, actual;
    // Up to 24 lines of only four texts, so lines repeat and many alignments compete.
    for (int i = pick(25); i > 0; --i) expected.push_back(std::string(1, "abcd"[pick(4)]));
    actual = expected;
    for (int edits = pick(6); edits > 0; --edits) {
      int what = pick(3);
      if (what == 0 && !actual.empty()) {
        actual.erase(actual.begin() + pick(static_cast<int>(actual.size())));
      } else if (what == 1) {
        // The + 1 lets an insertion land behind the last line too, and keeps pick() valid when the
        // vector is empty.
        actual.insert(actual.begin() + pick(static_cast<int>(actual.size()) + 1), "x");
      } else if (!actual.empty()) {
        actual[static_cast<size_t>(pick(static_cast<int>(actual.size())))] = "\r";
      }
    }
    std::vector<Hunk> hunks = diffLines(expected, actual);
    ASSERT_EQ(applyHunks(expected, hunks), actual) << "round " << round;
    // Edits can cancel out, such as an insertion that is erased again. A hunk of common lines only
    // would still apply correctly, so its absence needs a check of its own.
    if (expected == actual) {
      EXPECT_TRUE(hunks.empty());
    }
    // EXPECT failures inside applyHunks() do not end the loop; stopping here keeps the output to
    // one failing round.
    if (HasFailure()) break;
  }
}

// Lines are compared as given separately (masked), and shown as they are.
TEST(LineDiffTest, ComparesOneFormShowsTheOther) {
  std::vector<std::string> expected = {"<h1>News</h1>", "visitor 1", "offer: teapots"};
  std::vector<std::string> actual = {"<h1>News</h1>", "visitor 4", "offer: cups"};
  std::vector<std::string> expectedMasked = {"<h1>News</h1>", "visitor #", "offer: teapots"};
  std::vector<std::string> actualMasked = {"<h1>News</h1>", "visitor #", "offer: cups"};
  auto hunks = diffLines(expected, actual, expectedMasked, actualMasked);
  EXPECT_EQ(formatUnifiedDiff(hunks, "e", "a"),
            "--- e\n+++ a\n@@ -1,3 +1,3 @@\n <h1>News</h1>\n visitor 1\n-offer: teapots\n"
            "+offer: cups\n");
  // Only the offer differs in the compared form, as one removed and one added line; "visitor 1" is
  // context, shown with its expected text.
  EXPECT_EQ(changedLineCount(hunks), 2u);
  // Equal compared forms give no hunk, even though the shown texts differ.
  EXPECT_TRUE(diffLines(expected, actual, expectedMasked, expectedMasked).empty());
}

// Replies far beyond what one exact comparison may cost: the diff stays
// correct, and stays the shortest where the changed lines are set apart by
// lines that occur once.
TEST(LineDiffTest, LargeRepliesStayCorrect) {
  std::mt19937 random(8);
  std::vector<std::string> expected;
  // Every line is distinct, so each one left unchanged can serve as a split point.
  for (int i = 0; i < 30000; ++i) expected.push_back("line " + std::to_string(i));
  std::vector<std::string> actual = expected;
  // Changes at both ends leave no common head or tail to shorten the 30000 by 30000 lines.
  actual.front() = "changed first";
  actual.back() = "changed last";
  // Stays off the first and last line. An index may come up twice, so the number of changes is
  // counted afterwards instead of taken as 40 + 2.
  for (int k = 0; k < 40; ++k) actual[1 + random() % (actual.size() - 2)] = "changed";
  actual.insert(actual.begin() + 15000, "inserted");
  std::vector<Hunk> hunks = diffLines(expected, actual);
  EXPECT_EQ(applyHunks(expected, hunks), actual);
  size_t replaced = 0;
  // From index 15000 on, the inserted line shifts the actual side by one.
  for (size_t i = 0; i < expected.size(); ++i)
    replaced += expected[i] != actual[i < 15000 ? i : i + 1];
  // A replaced line counts twice, as removed and as added, and the inserted one once: 42 replaced
  // lines would give 85.
  EXPECT_EQ(changedLineCount(hunks), 2 * replaced + 1);

  // Two lines only, in random order: nothing to split at, and far too many
  // pairs to compare exactly.
  std::vector<std::string> a, b;
  for (int i = 0; i < 200000; ++i) {
    a.push_back(random() % 2 ? "a" : "b");
    b.push_back(random() % 2 ? "a" : "b");
  }
  hunks = diffLines(a, b);
  EXPECT_EQ(applyHunks(a, hunks), b);
}

}  // namespace
}  // namespace quenda::report
