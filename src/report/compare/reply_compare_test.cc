#include "report/compare/reply_compare.h"

#include <gtest/gtest.h>

#include <memory>

#include "util/text.h"

namespace quenda::report {
namespace {

// A pattern that add refuses fails the calling test with its error text, but the loop goes on, so
// the masks returned then lack that pattern.
TestMasks masksOf(const std::vector<std::string>& patterns) {
  MaskSet set;
  std::string error;
  for (const std::string& p : patterns)
    EXPECT_TRUE(set.add(p, std::nullopt, "test", error)) << error;
  return set.forTest("k", std::nullopt);
}

// Flattens all hunks into one list in diff order and drops the common lines. The mark stands
// directly before the text: a removed title gives "-/title: \"Shop\"".
std::vector<std::string> changes(const ReplyComparison& c) {
  std::vector<std::string> out;
  for (const Hunk& h : c.hunks)
    for (const DiffLine& l : h.lines)
      if (l.kind != DiffKind::kCommon)
        out.push_back(std::string(l.kind == DiffKind::kChanged ? "!"
                                  : l.kind == DiffKind::kAdded ? "+"
                                                               : "-") +
                      l.text);
  return out;
}

// Spread over two lines on purpose: the tests that compare by lines count on exactly two.
const std::string kExpected =
    "{\"items\": [{\"id\": 17, \"price\": 12}, {\"id\": 18, \"price\": 9}],\n"
    " \"meta\": {\"served\": \"12:00\", \"by\": [\"a\"]}, \"title\": \"Shop\"}\n";

TEST(ReplyCompareTest, JsonRepliesCompareAsCanonicalJson) {
  struct Case {
    const char* name;
    std::string actual;
    std::vector<std::string> masks;
    std::vector<std::string> changes;
  } cases[] = {
      {"reordered and reformatted",
       "{\"title\":\"Shop\",\"meta\":{\"by\":[\"a\"],\"served\":\"12:00\"},\n"
       "\"items\":[{\"price\":12,\"id\":17},{\"price\":9,\"id\":18}]}\n",
       {},
       {}},
      {"a changed value names its pointer",
       "{\"items\":[{\"id\":17,\"price\":14},{\"id\":18,\"price\":9}],"
       "\"meta\":{\"served\":\"12:00\",\"by\":[\"a\"]},\"title\":\"Shop\"}\n",
       {},
       {"!/items/0/price: 12 -> 14"}},
      {"an added and a removed member",
       "{\"items\":[{\"id\":17,\"price\":12},{\"id\":18,\"price\":9}],"
       "\"meta\":{\"served\":\"12:00\",\"by\":[\"a\"]},\"title2\":\"Shop\"}\n",
       {},
       {"-/title: \"Shop\"", "+/title2: \"Shop\""}},
      {"pointer masks: one key of every item, and a subtree",
       "{\"items\":[{\"id\":91,\"price\":12},{\"id\":92,\"price\":9}],"
       "\"meta\":{\"served\":\"12:07\",\"by\":[\"b\"]},\"title\":\"Shop!\"}\n",
       {"@/items/*/id", "@/meta"},
       {"!/title: \"Shop\" -> \"Shop!\""}},
      {"a pattern on the canonical line",
       "{\"items\":[{\"id\":17,\"price\":12},{\"id\":18,\"price\":9}],"
       "\"meta\":{\"served\":\"13:59\",\"by\":[\"a\"]},\"title\":\"Shop\"}\n",
       {"^/meta/served: \"[0-9:]+\"$"},
       {}},
  };
  for (const Case& c : cases) {
    TestMasks masks = masksOf(c.masks);
    ReplyComparison compared = compareReplies(&kExpected, &c.actual, masks, CompareMode::kAuto);
    EXPECT_TRUE(compared.json) << c.name;
    EXPECT_EQ(changes(compared), c.changes) << c.name;
    // A changed value counts once, as its old and new value share a line, while a renamed member
    // counts twice, as one removed and one added line.
    EXPECT_EQ(changedLineCount(compared.hunks), c.changes.size()) << c.name;
  }
}

// A side's lines are views into a text of its own: they stay whole after
// the replies they came from are gone, in a copy of the comparison too,
// however short the text (one held in the string object itself moves).
TEST(ReplyCompareTest, LinesOutliveTheRepliesAndTheComparisonCopied) {
  struct Case {
    const char* name;
    std::string expected, actual;
    std::vector<std::string> masks, lines, masked;
  } cases[] = {
      {"short JSON", "[1]", "[2]", {}, {"/0: 1"}, {"/0: 1"}},
      {"JSON masked", kExpected, kExpected, {"[0-9]+"}, {}, {}},
      {"lines masked", "a 1\nb\n", "a 2\nb\n", {"[0-9]"}, {"a 1", "b"}, {"a \x1f#\x1f", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ReplyComparison> copy;
    std::vector<std::string> shownBefore, comparedBefore;
    {
      auto expected = std::make_unique<std::string>(c.expected);
      auto actual = std::make_unique<std::string>(c.actual);
      ReplyComparison compared =
          compareReplies(expected.get(), actual.get(), masksOf(c.masks), CompareMode::kAuto);
      for (std::string_view line : compared.expected.lines) shownBefore.emplace_back(line);
      for (std::string_view line : compared.expected.compared()) comparedBefore.emplace_back(line);
      copy = compared;
    }
    std::vector<std::string> shown, comparedLines;
    for (std::string_view line : copy->expected.lines) shown.emplace_back(line);
    for (std::string_view line : copy->expected.compared()) comparedLines.emplace_back(line);
    EXPECT_EQ(shown, shownBefore);
    EXPECT_EQ(comparedLines, comparedBefore);
    if (!c.lines.empty()) {
      EXPECT_EQ(shown, c.lines);
      EXPECT_EQ(comparedLines, c.masked);
    }
  }
}

TEST(ReplyCompareTest, ByLinesWhenAskedOrWhenASideIsNoJson) {
  std::string reordered = "{\"title\":\"Shop\",\"items\":[],\"meta\":{}}\n";
  ReplyComparison lines = compareReplies(&kExpected, &reordered, {}, CompareMode::kLines);
  EXPECT_FALSE(lines.json);
  // The two expected lines are removed and the single actual line is added: 2 + 1 = 3.
  EXPECT_EQ(changedLineCount(lines.hunks), 3u);

  std::string page = "<html>Service unavailable</html>\n";
  // The expected reply alone is JSON, which is not enough: one side that does not parse sends both
  // to the comparison by lines.
  ReplyComparison broken = compareReplies(&kExpected, &page, {}, CompareMode::kAuto);
  EXPECT_FALSE(broken.json);
  EXPECT_EQ(changes(broken).back(), "+<html>Service unavailable</html>");

  ReplyComparison missing = compareReplies(&kExpected, nullptr, {}, CompareMode::kAuto);
  EXPECT_FALSE(missing.json);
  // An absent reply is a side without lines, so both expected lines count as removed.
  EXPECT_EQ(changedLineCount(missing.hunks), 2u);

  // A single value is JSON when the head says so.
  std::string one = "12\n", other = "14\n";
  // Both replies parse as JSON numbers, but without a content type only an object or array is
  // taken as JSON.
  EXPECT_FALSE(compareReplies(&one, &other, {}, CompareMode::kAuto).json);
  ReplyComparison typed =
      compareReplies(&one, &other, {}, CompareMode::kAuto, nullptr, "application/json");
  EXPECT_TRUE(typed.json);
  // The pointer of the whole document is empty, so the colon follows the mark at once.
  EXPECT_EQ(changes(typed), std::vector<std::string>{"!: 12 -> 14"});
}

TEST(ReplyCompareTest, CountsMatchesOnBothSides) {
  std::vector<size_t> matches;
  TestMasks masks = masksOf({"@/items/*/id", "Shop"});
  compareReplies(&kExpected, &kExpected, masks, CompareMode::kAuto, &matches);
  // Counts stand in the order of the patterns and add up both sides: two ids in each reply give 4,
  // one "Shop" in each gives 2. Equal replies are counted too, so a mask's matches do not depend
  // on a difference.
  EXPECT_EQ(matches, (std::vector<size_t>{4, 2}));
}

// The runner compares by line: a reply whose keys come in another order
// gives results lines that the comparison as JSON accounts for.
TEST(ReplyCompareTest, AccountsForResultsLinesOfJsonThatOnlyMoved) {
  std::string pretty = "{\n  \"a\": 1,\n  \"b\": \"x\",\n  \"id\": 7\n}\n";
  TestMasks masks = masksOf({"@/id"});
  std::optional<ReplySide> side = replySide(pretty, masks, true);
  ASSERT_TRUE(side);
  std::vector<std::string_view> raw = {"{", "  \"a\": 1,", "  \"b\": \"x\",", "  \"id\": 7", "}"};
  struct Case {
    std::vector<std::string_view> results;
    size_t unexplained;
  } cases[] = {
      {{"  \"b\": \"x\"", "  \"a\": 1,"}, 0},  {{"  \"id\": 8,"}, 0},  // masked by its pointer
      {{"{\"id\":9,\"b\":\"x\",\"a\":1}"}, 0},                         // a whole reply of one line
      {{"{\"id\":9,\"b\":\"y\",\"a\":1}"}, 1}, {{"  \"b\": \"y\","}, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(checkJsonResults(c.results, *side, raw, masks, 1).unexplained, c.unexplained)
        << c.results.front();
}

// A replay in another layout than the recording's gives results lines that
// are pieces of the recorded document: whole members and values, in any
// key order, or a bracket that opens or closes one. A piece of a reply that
// broke off, or a value that is not the recorded one, is not.
TEST(ReplyCompareTest, AccountsForResultsLinesOfJsonInAnotherLayout) {
  std::string compact = R"({"items":[{"id":1,"tags":["a","b"]},{"id":2,"tags":[]}],"total":2})";
  std::optional<ReplySide> side = replySide(compact, {}, true);
  ASSERT_TRUE(side);
  std::vector<std::string_view> raw = {compact};
  struct Case {
    std::string line;
    size_t unexplained;
  } cases[] = {
      {"{", 0},
      {"  \"items\": [", 0},
      {"      \"id\": 1,", 0},
      {"        \"b\"", 0},
      {"    },", 0},
      {"  ],", 0},
      {"\t\t{\"tags\": [], \"id\": 2},", 0},  // keys in another order
      {"  \"total\": 2", 0},
      {"", 0},
      {"  \"total\": 3", 1},
      {"      \"id\": 12,", 1},
      {"        \"c\"", 1},
      {"{\"items\":[{\"id\":1", 1},  // a reply that broke off
      {"\t\t{\"tags\": [], \"id\": 3},", 1},
      {"{\"id\":2,\"tags\":[]}", 1},  // a whole reply of its own
  };
  for (const Case& c : cases)
    EXPECT_EQ(checkJsonResults({c.line}, *side, raw, {}, 1).unexplained, c.unexplained) << c.line;
}

// A reply nested hundreds of thousands of levels deep, expected or in a
// results line, ends no report: its lines are left unexplained.
TEST(ReplyCompareTest, DeeplyNestedJsonLeavesResultsLinesUnexplained) {
  const size_t depth = 200000;
  std::string deep = std::string(depth, '[') + std::string(depth, ']');
  std::string piece = "  " + std::string(depth - 1, '[') + "1" + std::string(depth - 1, ']') + ",";
  std::string flat = "{\"a\":[1]}";
  for (const std::string* expected : {&deep, &flat}) {
    std::optional<ReplySide> side = replySide(*expected, {}, true);
    ASSERT_TRUE(side);
    std::vector<std::string_view> raw = {*expected};
    EXPECT_EQ(checkJsonResults({"x", piece}, *side, raw, {}, 1).unexplained, 2u);
  }
  std::optional<ReplySide> side = replySide(flat, {}, true);
  std::vector<std::string_view> raw = {flat};
  EXPECT_EQ(checkJsonResults({"  \"a\": [1],", "  [1]"}, *side, raw, {}, 1).unexplained, 0u);
}

// Replays that said the same, whatever their key order, do not vary; two
// that said different things do.
TEST(ReplyCompareTest, JsonResultsVaryByWhatTheySay) {
  std::string expected = "{\"a\":1,\"b\":2}\n";
  std::optional<ReplySide> side = replySide(expected, {}, true);
  ASSERT_TRUE(side);
  std::vector<std::string_view> raw = {"{\"a\":1,\"b\":2}"};
  EXPECT_FALSE(
      checkJsonResults({"{\"b\":2,\"a\":1}", "{\"b\":2,\"a\":1}"}, *side, raw, {}, 2).vary);
  JsonResults edited =
      checkJsonResults({"{\"b\":3,\"a\":1}", "{\"a\":1,\"b\":3}"}, *side, raw, {}, 2);
  EXPECT_FALSE(edited.vary);
  EXPECT_EQ(edited.unexplained, 2u);
  EXPECT_TRUE(checkJsonResults({"{\"b\":3,\"a\":1}", "{\"a\":1,\"b\":4}"}, *side, raw, {}, 2).vary);
}

// The last replay's reply, compared already, is not parsed again when a
// results line is the whole of it: what is unexplained, and whether the
// replays vary, come out as when every results line is parsed.
TEST(ReplyCompareTest, JsonResultsOfTheLastReplyAsWhenParsed) {
  std::string expected = "{\"a\":1,\"b\":2}\n";
  struct Case {
    const char* name;
    std::string actual;
    std::vector<std::string_view> results;
    std::vector<std::string> masks;
    size_t unexplained;
    bool vary;
  } cases[] = {
      {"every replay as the last", "{\"a\":1,\"b\":3}\n",
       {"{\"b\":3,\"a\":1}", "{\"a\":1,\"b\":3}"}, {}, 2, false},
      {"an earlier replay otherwise", "{\"a\":1,\"b\":3}\n",
       {"{\"a\":1,\"b\":4}", "{\"a\":1,\"b\":3}"}, {}, 2, true},
      {"the last as recorded, in another order", "{\"b\":2,\"a\":1}\n",
       {"{\"a\":1,\"b\":4}", "{\"a\":1,\"b\":4}", "{\"b\":2,\"a\":1}"}, {}, 2, true},
      {"the earlier alike, neither recorded nor last", "{\"a\":1,\"b\":3}\n",
       {"{\"a\":1,\"b\":4}", "{\"b\":4,\"a\":1}"}, {}, 2, false},
      {"the earlier unlike, neither recorded nor last", "{\"a\":1,\"b\":3}\n",
       {"{\"a\":1,\"b\":4}", "{\"a\":1,\"b\":5}"}, {}, 2, true},
      {"masked alike", "{\"a\":1,\"b\":3}\n", {"{\"a\":1,\"b\":4}", "{\"a\":1,\"b\":3}"},
       {"@/b"}, 0, false},
      {"a last reply without a line end", "{\"a\":1,\"b\":3}",
       {"{\"a\":1,\"b\":4}", "{\"a\":1,\"b\":3}"}, {}, 2, true},
      {"a scalar last reply is a line", "7\n", {"7"}, {}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMasks masks = masksOf(c.masks);
    std::optional<ReplySide> side = replySide(expected, masks, true);
    std::optional<ReplySide> last = replySide(c.actual, masks, true, true);
    ASSERT_TRUE(side && last);
    std::vector<std::string_view> raw = splitLineViews(expected);
    JsonResults parsed = checkJsonResults(c.results, *side, raw, masks, c.results.size());
    JsonResults known =
        checkJsonResults(c.results, *side, raw, masks, c.results.size(), {c.actual, &*last});
    EXPECT_EQ(parsed.unexplained, c.unexplained);
    EXPECT_EQ(parsed.vary, c.vary);
    EXPECT_EQ(known.unexplained, c.unexplained);
    EXPECT_EQ(known.vary, c.vary);
  }
}

// A results line is the whole reply when its file holds that line alone:
// with its line end or none; as JSON also with the runner's line end after
// a reply that ended with its own.
TEST(ReplyCompareTest, AResultsLineIsTheWholeReply) {
  struct Case {
    std::string_view line, reply;
    bool whole, wholeJson;
  } cases[] = {
      {"{\"a\":1}", "{\"a\":1}\n", true, true},
      {"{\"a\":1}", "{\"a\":1}", true, true},
      {"{\"a\":1}", "{\"a\":1}\n\n", false, true},
      {"[1]", "[1]\r\n \t\n", false, true},
      {"{\"a\":1}", "{\"a\":1}\n{}\n", false, false},
      {"{\"a\":1}", "x{\"a\":1}\n", false, false},
      {"42", "42\n\n", false, false},  // a scalar is compared as the line it is
      {"42", "42\n", true, false},
      {"", "\n", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isWholeReply(c.line, c.reply), c.whole) << c.reply;
    EXPECT_EQ(isWholeJsonReply(c.line, c.reply), c.wholeJson) << c.reply;
  }
}

}  // namespace
}  // namespace quenda::report
