/*
 * Checks how masks are learned from what varied between a recorded reply and its replays, and how
 * they are written out as an ignore file. Most tests go through one helper, which compares two
 * replies under the given masks and hands that comparison, the results lines and the same masks to
 * the learner. Several then close the loop: the learned patterns go into a mask set, and comparing
 * again under it must find no hunks. Others check the opposite bound, that constant text stays
 * visible, or that places too costly to learn are counted.
 */
#include "report/compare/learn_masks.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>

#include "util/text.h"

namespace quenda::report {
namespace {

struct Learning {
  std::vector<LearnedMask> masks;
  // The patterns in the order they were learned, so that comparing them with an expected list
  // checks their order and number as well as their text.
  std::vector<std::string> patterns() const {
    std::vector<std::string> out;
    for (const LearnedMask& m : masks) out.push_back(m.pattern);
    return out;
  }
};

// What a play run leaves: the expected reply, the last actual one, and the
// results lines of every replay. As the report does, the last actual reply
// is named, so that a results line that is the whole of it is not parsed
// again; `named` false leaves it unnamed.
Learning learn(const std::string& expected, const std::string& actual,
               const std::vector<std::string>& results, const TestMasks& masks = {},
               bool named = true) {
  // The comparison runs under the same masks that the learner gets below, so both agree on what is
  // already hidden. One mode serves the text and the JSON cases.
  ReplyComparison compared = compareReplies(&expected, &actual, masks, CompareMode::kAuto);
  // The views point into `results` and copy nothing, so its strings must outlive the call to
  // learnMasks.
  std::vector<std::string_view> views(results.begin(), results.end());
  // The input holds the addresses of locals and of the caller's masks, which is enough because the
  // masks returned own their strings. The limit on masks and the count of unlearned places keep
  // their defaults here.
  LearnInput input{&compared, &views, &masks};
  if (named) input.actualReply = actual;
  return {learnMasks(input)};
}

TEST(LearnMasksTest, APatternPerVolatileTokenByItsClassAnchoredOnTheTextAround) {
  struct Case {
    const char* name;
    // Whole replies, each with its final newline, while the results lines below carry none.
    std::string expected, actual;
    // Empty where the difference between the two replies is the only evidence to learn from.
    std::vector<std::string> results;
    // In the order of the places on the page: for "id 17 at 10:31" the pattern of the number comes
    // before that of the time.
    std::vector<std::string> patterns;
  } cases[] = {
      {"a counter",
       "<h1>News</h1>\n<p>You are visitor 4.</p>\n",
       "<h1>News</h1>\n<p>You are visitor 12.</p>\n",
       {"<p>You are visitor 9.</p>", "<p>You are visitor 12.</p>"},
       {"visitor [0-9]+\\.<"}},
      {"a UUID in JSON-like text",
       "<script>var req = {\"id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\"};</script>\n",
       "<script>var req = {\"id\":\"7c9e6679-7425-40de-944b-e07fc1f90ae7\"};</script>\n",
       {},
       {"id\":\"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\""}},
      {"an RFC 850 date, whose day did not vary",
       "<p>Served Saturday, 02-Jan-2027 02:05:11 GMT (1735783511.123)</p>\n",
       "<p>Served Saturday, 02-Jan-2027 02:05:12 GMT (1735783512.456)</p>\n",
       {},
       {"Served [A-Z][a-z]+day, [0-9]{2}-[A-Z][a-z]{2}-[0-9]{2,4} [0-9]{2}:[0-9]{2}:[0-9]{2} "
        "[A-Z]{3,5}",
        " \\(-?[0-9]+(\\.[0-9]+)?\\)"}},
      {"a time stamp with a blank",
       "Served at 2026-12-20 12:48:38.120 by web-1\n",
       "Served at 2026-12-20 12:48:39.007 by web-1\n",
       {},
       {"at [0-9]{4}-[0-9]{2}-[0-9]{2}([T ][0-9]{2}:[0-9]{2}(:[0-9]{2}([.,][0-9]+)?)?)?"
        "(Z|[+-][0-9]{2}:?[0-9]{2})?"}},
      {"an HTTP date",
       "<i>Sun, 20 Dec 2026 12:48:38 GMT</i>\n",
       "<i>Mon, 21 Dec 2026 09:00:01 GMT</i>\n",
       {},
       {"^<i>[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT<"}},
      {"a session token after its prefix",
       "<a href=\"/cart?sid=sess_Qm9vX2Jhcg\">Cart</a>\n",
       "<a href=\"/cart?sid=sess_Z3kP-x81_aa\">Cart</a>\n",
       {},
       {"sid=sess_[A-Za-z0-9_-]+={0,2}\""}},
      {"a base64 blob",
       "<img src=\"data:image/png;base64,iVBORw0KGgo+AAA/ANS==\">\n",
       "<img src=\"data:image/png;base64,ZmFrZS9wbmc+Ymxv\">\n",
       {},
       {"base64,[A-Za-z0-9+/]+={0,2}\""}},
      {"hex, at the line start", "a3f9c2e1 build\n", "0b77d4aa build\n", {}, {"^[0-9a-f]+"}},
      {"bytes of no encoding",
       "caf\xe9 n\xb0 7 \xff\xfe\n",
       "caf\xe9 n\xb0 8 \xff\xfe\n",
       {},
       {"^caf\\xE9 n\\xB0 [0-9]+"}},
      {"two tokens on one line",
       "id 17 at 10:31\n",
       "id 18 at 10:32\n",
       {},
       {"^id [0-9]+", "at [0-9]{1,2}:[0-9]{2}(:[0-9]{2}([.,][0-9]+)?)?$"}},
      {"a price, its cents changed", "<td>Total: 12.50 EUR</td>\n", "<td>Total: 12.75 EUR</td>\n",
       {"<td>Total: 13.05 EUR</td>"}, {"Total: -?[0-9]+(\\.[0-9]+)?"}},
      {"a version after its name", "<p>v1.2.3-beta</p>\n", "<p>v1.2.4-beta</p>\n", {},
       {"^<p>[0-9a-z.]+-beta<"}},
      {"nothing varied", "same\n", "same\n", {}, {}},
  };
  for (const Case& c : cases) {
    Learning l = learn(c.expected, c.actual, c.results);
    // An expectation, not an assertion, so that a wrong pattern still goes through the round trip
    // below.
    EXPECT_EQ(l.patterns(), c.patterns) << c.name;
    // Each learned pattern makes the varied lines equal and is valid.
    MaskSet set;
    std::string error;
    // An invalid pattern ends the whole test here, since the comparison below would mean little
    // without it.
    for (const std::string& p : l.patterns())
      ASSERT_TRUE(set.add(p, std::nullopt, "", error)) << error;
    // The masks were added without a test name, so they hold for any key, and "k" is arbitrary.
    ReplyComparison after =
        compareReplies(&c.expected, &c.actual, set.forTest("k", std::nullopt), CompareMode::kAuto);
    EXPECT_TRUE(after.hunks.empty()) << c.name;
  }
}

// A token like one that varied, on a line that never did, is not masked:
// the anchor grows until the pattern no longer matches there, or the
// token is left for a person to mask.
TEST(LearnMasksTest, NeverMasksALineThatDidNotVary) {
  // The bare class [0-9]+ would also match in the two Cart lines, which stay the same. Only the
  // word before the number tells the Total line apart.
  std::string expected = "<p>Total: 4 items</p>\n<p>Cart: 4 items</p>\n<p>Cart: 5 items</p>\n";
  std::string actual = "<p>Total: 9 items</p>\n<p>Cart: 4 items</p>\n<p>Cart: 5 items</p>\n";
  Learning l = learn(expected, actual, {"<p>Total: 7 items</p>"});
  // Asserted, because the next lines index the first mask.
  ASSERT_EQ(l.patterns(), std::vector<std::string>{"Total: [0-9]+"});
  EXPECT_EQ(l.masks[0].kind, "integer");
  // The example is the recording's 4, not the 9 or the 7 of the replays.
  EXPECT_EQ(l.masks[0].example, "4");

  // "You have [0-9]+" also matches the constant <b> line, so the anchor has to reach back over <p>
  // to the start of the line.
  Learning widened = learn("<p>You have 4 items</p>\n<b>You have 4 items</b>\n",
                           "<p>You have 5 items</p>\n<b>You have 4 items</b>\n", {});
  ASSERT_EQ(widened.patterns(), std::vector<std::string>{"^<p>You have [0-9]+"});
  // Both lines read "x 4", so even a pattern anchored on the whole line would hide the second one,
  // which did not vary. No mask is the right answer.
  Learning dropped = learn("x 4\nx 4\n", "x 5\nx 4\n", {});
  EXPECT_EQ(dropped.patterns(), std::vector<std::string>{});
}

TEST(LearnMasksTest, ResultsLinesOfEarlierReplaysFindTheirLines) {
  // This text is passed below as the last reply too, so that comparison has no hunks and the
  // results lines are the only evidence.
  std::string expected = "<p>a</p>\n<p>token abc12</p>\n<p>b</p>\n<p>visit 3</p>\n";
  // The last replay matched; earlier ones differed on two lines.
  Learning l =
      learn(expected, expected, {"<p>token zz981</p>", "<p>visit 4</p>", "<p>visit 5</p>"});
  EXPECT_EQ(l.patterns(), (std::vector<std::string>{"token [A-Za-z0-9]+<", "visit [0-9]+<"}));

  // A hundred lines of one shape: each results line is matched to its own
  // line by the order the runner writes them in, so that the row numbers,
  // which never varied, are not taken for noise.
  std::string rows, last;
  std::vector<std::string> results;
  // i * 7 % 13 stays within 0 to 12, so adding 20 or 40 changes the value of every row: row 2
  // holds 1, then 21 and 41. The values repeat among the rows, while the row numbers do not.
  for (int i = 0; i < 100; ++i) {
    rows += "<p>row " + std::to_string(i) + " value " + std::to_string(i * 7 % 13) + "</p>\n";
    last += "<p>row " + std::to_string(i) + " value " + std::to_string(i * 7 % 13 + 20) + "</p>\n";
  }
  // The replay is the outer loop, so all hundred lines of the first replay come before those of
  // the second. Matching lines to rows by order relies on this.
  for (int replay = 1; replay <= 2; ++replay)
    for (int i = 0; i < 100; ++i)
      results.push_back("<p>row " + std::to_string(i) + " value " +
                        std::to_string(i * 7 % 13 + 20 * replay) + "</p>");
  // One pattern serves all hundred rows. A second one on "row" would mean that lines had been
  // matched to the wrong rows.
  EXPECT_EQ(learn(rows, last, results).patterns(), std::vector<std::string>{"value [0-9]+<"});
}

TEST(LearnMasksTest, WhatTheGivenMasksHideIsNotLearnedAgain) {
  MaskSet set;
  std::string error;
  ASSERT_TRUE(set.add("visitor [0-9]+", std::nullopt, "", error));
  TestMasks masks = set.forTest("k", std::nullopt);
  // The counter varies in each reply, but the given mask hides it. The time is the same in both
  // whole replies and differs only in the results line, so it must be learned from there.
  Learning l = learn("visitor 1 at 10:00\n", "visitor 2 at 10:00\n", {"visitor 3 at 10:01"}, masks);
  EXPECT_EQ(l.patterns(),
            std::vector<std::string>{"at [0-9]{1,2}:[0-9]{2}(:[0-9]{2}([.,][0-9]+)?)?$"});
}

TEST(LearnMasksTest, JsonValuesThatVaryGetTheirPointer) {
  std::string expected =
      "{\"session\":{\"id\":\"a1\",\"user\":\"ann\"},\"items\":[{\"id\":1,\"name\":\"x\"},"
      "{\"id\":2,\"name\":\"y\"}],\"served\":\"10:00\"}\n";
  // The keys come in another order than in the recording, so values have to be paired by their
  // pointer and not by their position in the text.
  std::string actual =
      "{\"items\":[{\"name\":\"x\",\"id\":5},{\"name\":\"y\",\"id\":6}],\"served\":\"10:01\","
      "\"session\":{\"user\":\"ann\",\"id\":\"b2\"}}\n";
  // The second item's id is 2 here, as in the recording, and varies only in the last reply. The
  // served time does the same, so both replays are needed for the full picture.
  std::string earlier =
      "{\"items\":[{\"name\":\"x\",\"id\":3},{\"name\":\"y\",\"id\":2}],\"served\":\"10:00\","
      "\"session\":{\"user\":\"ann\",\"id\":\"c3\"}}";
  Learning l = learn(expected, actual, {earlier});
  // Both items' ids varied, so one pointer with * covers them. The pointers do not follow the
  // recording, where session comes first.
  EXPECT_EQ(l.patterns(), (std::vector<std::string>{"@/items/*/id", "@/served", "@/session/id"}));
  // The example keeps its JSON quotes, which shows that the value is a string.
  EXPECT_EQ(l.masks[2].example, "\"a1\"");
  // The last replay's results line is its whole reply, which is looked at
  // once: the same masks whether the reply is named or not.
  std::vector<std::string> both = {earlier, actual.substr(0, actual.size() - 1)};
  // `both` adds the last reply as a results line without its final newline. Seeing the same reply
  // twice must add no mask, whether or not it is recognized as the one already compared.
  EXPECT_EQ(learn(expected, actual, both).patterns(), l.patterns());
  EXPECT_EQ(learn(expected, actual, both, {}, false).patterns(), l.patterns());
  EXPECT_EQ(learn(expected, actual, {earlier}, {}, false).patterns(), l.patterns());
  // Reordered keys alone are nothing to learn.
  EXPECT_EQ(learn("{\"a\":1,\"b\":2}\n", "{\"b\":2,\"a\":1}\n", {"{\"b\":2,\"a\":1}"}).patterns(),
            std::vector<std::string>{});
}

// Adversarial pages: a template whose {} slots vary from replay to replay.
// The replays' results lines are made as the runner makes them, by line
// position. After learning from the recording and three replays, the
// replays are no change, and a one-byte change of any byte outside the
// slots is.
TEST(LearnMasksTest, NoLearnedMaskHidesAByteThatDidNotVary) {
  struct Case {
    const char* name;
    std::string page;                         // {} marks a slot
    std::vector<std::vector<std::string>> values;  // per slot: the recording's, then each replay's
  };
  std::string rows;
  // The first cell is the constant row number and the second a slot, so a pattern for the digits
  // of any cell would hide both.
  for (int i = 0; i < 40; ++i) rows += "<tr><td>" + std::to_string(i) + "</td><td>{}</td></tr>\n";
  std::vector<std::vector<std::string>> rowSlots;
  // Row 5 gets 1005, 2005, 3005 and 4005 beside its constant 5.
  for (int i = 0; i < 40; ++i)
    rowSlots.push_back({std::to_string(1000 + i), std::to_string(2000 + i),
                        std::to_string(3000 + i), std::to_string(4000 + i)});
  // In the JSON case the second item's date stays the same, so a pointer with * over the items
  // would hide a value that has to stay visible.
  const Case cases[] = {
      {"a constant number beside a varying one", "{}\n42\n",
       {{"1735781234", "1735781299", "1735781377", "1735781400"}}},
      {"a token beside a value on one line",
       "<input name=\"csrf\" value=\"{}\"><input name=\"price\" value=\"42\">\n",
       {{"Qx81ab", "Zr02cd", "Kp55ef", "Mn77gh"}}},
      {"a minified page on one line",
       "<html><head><meta name=\"token\" content=\"{}\"></head><body><p>Price 42</p>"
       "<p>Stock 7</p><i>{}</i></body></html>\n",
       {{"a8f3e2", "b9c1d0", "c0d2e4", "d1e3f5"}, {"10:01", "10:02", "10:03", "10:04"}}},
      {"JSON items of which only some vary",
       "{\"items\":[{\"id\":1,\"seen\":\"{}\"},{\"id\":2,\"seen\":\"2026-01-01\"},"
       "{\"id\":3,\"seen\":\"{}\"}],\"total\":3}\n",
       {{"2026-12-20", "2026-12-21", "2026-12-22", "2026-12-23"},
        {"2026-11-01", "2026-11-02", "2026-11-03", "2026-11-04"}}},
      {"rows whose numbers vary beside numbers that do not", rows, rowSlots},
      {"a key that ends in a digit before its value", "<p>key0={}</p>\n<p>key1=5</p>\n",
       {{"10000", "20000", "30000", "40000"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply of replay r (0: the recording), and where its slots are.
    std::vector<std::pair<size_t, size_t>> slots;  // in the recording
    // Builds a reply by filling the slots from left to right with the values of replay `r`. With
    // `note` it also records where each value lands, which is done for the recording alone because
    // the ranges are offsets into that text.
    auto reply = [&](size_t r, bool note) {
      std::string out;
      size_t slot = 0;
      for (size_t i = 0; i < c.page.size(); ++i) {
        // Only the two bytes "{}" together mark a slot, so the braces of the JSON page pass
        // through as text.
        if (c.page.compare(i, 2, "{}") == 0) {
          const std::string& v = c.values[slot++][r];
          // Taken before the value is appended, so the range is half-open: it starts at the
          // value's first byte and ends just past its last.
          if (note) slots.push_back({out.size(), out.size() + v.size()});
          out += v;
          // Skips the closing brace; the loop itself steps past the opening one.
          ++i;
        } else {
          out += c.page[i];
        }
      }
      return out;
    };
    std::string expected = reply(0, true);
    std::vector<std::string> results;
    std::vector<std::string> replays;
    for (size_t r = 1; r <= 3; ++r) {
      replays.push_back(reply(r, false));
      std::vector<std::string> e = splitLines(expected), a = splitLines(replays.back());
      // A line goes into the results when it differs from the recording's line at the same
      // position. The length is tested first, which keeps e[i] in range.
      for (size_t i = 0; i < a.size(); ++i)
        if (i >= e.size() || a[i] != e[i]) results.push_back(a[i]);
    }
    // Only the third replay is given as a whole reply. The first two reach the learner through
    // their results lines alone.
    Learning l = learn(expected, replays.back(), results);
    MaskSet set;
    std::string error;
    for (const std::string& p : l.patterns()) ASSERT_TRUE(set.add(p, std::nullopt, "", error)) << error;
    TestMasks masks = set.forTest("k", std::nullopt);
    for (const std::string& replay : replays)
      EXPECT_TRUE(compareReplies(&expected, &replay, masks, CompareMode::kAuto).hunks.empty())
          << "a replay of the unchanged page differs: " << testing::PrintToString(l.patterns());
    for (size_t at = 0; at < expected.size(); ++at) {
      char ch = expected[at];
      if (ch == '\n' || ch == ' ') continue;
      // Bytes inside a slot may be hidden, so changing them proves nothing.
      if (std::any_of(slots.begin(), slots.end(),
                      [&](const auto& s) { return s.first <= at && at < s.second; }))
        continue;
      std::string changed = expected;
      // The new byte stays in its class where it can: 42 becomes 52 or 43, which [0-9]+ still
      // matches, so a mask that reaches too far would hide the change and fail the test. A '#'
      // would fall outside the class and miss that.
      changed[at] = ch >= '0' && ch < '9' ? static_cast<char>(ch + 1)
                    : ch == '9'            ? '0'
                    : ch >= 'a' && ch < 'z' ? static_cast<char>(ch + 1)
                    : ch >= 'A' && ch < 'Z' ? static_cast<char>(ch + 1)
                                            : '#';
      EXPECT_FALSE(compareReplies(&expected, &changed, masks, CompareMode::kAuto).hunks.empty())
          << "byte " << at << " ('" << ch << "') changed unseen, masks "
          << testing::PrintToString(l.patterns());
    }
  }
}

// Places that one learned pattern hides cost no look of their own: 3,000
// rows whose numbers vary are one pattern. Places of as many shapes are
// more than one test may cost: those left are counted, for the report to
// name, never dropped silently.
TEST(LearnMasksTest, ManyPlacesAreLearnedWholeOrTheRestIsCounted) {
  struct Case {
    const char* name;
    std::string (*row)(int i, int replay);
    // Read as yes or no: 1 stands for "some are left", not for an exact count.
    size_t unlearned;  // 0: every place learned
  } cases[] = {
      {"3,000 rows of one shape",
       [](int i, int replay) {
         // Row 5 reads 10005, 20005 and 30005 in the three replies, beside a constant 5.
         return "<tr><td>" + std::to_string(i) + "</td><td>" + std::to_string(10000 * replay + i) +
                "</td></tr>";
       },
       0},
      {"600 rows of a shape each",
       [](int i, int replay) {
         // The row number is part of the text before the value, so the rows share no common anchor
         // such as "key5=".
         return "<p>key" + std::to_string(i) + "=" + std::to_string(10000 * replay + i) + "</p>";
       },
       1},
  };
  for (const Case& c : cases) {
    // The name of the case picks the number of rows, so renaming the first case would change what
    // it tests.
    int rows = std::string(c.name).starts_with("3,000") ? 3000 : 600;
    std::string expected, actual;
    std::vector<std::string> results;
    for (int i = 0; i < rows; ++i) {
      // Replay 1 plays the recording, 2 an earlier replay and 3 the last one.
      expected += c.row(i, 1) + "\n";
      actual += c.row(i, 3) + "\n";
      results.push_back(c.row(i, 2));
    }
    // A loop of its own, so that the lines of replay 3 follow all those of replay 2.
    for (int i = 0; i < rows; ++i) results.push_back(c.row(i, 3));
    TestMasks none;
    ReplyComparison compared = compareReplies(&expected, &actual, none, CompareMode::kAuto);
    size_t unlearned = 0;
    std::vector<std::string_view> views(results.begin(), results.end());
    // No limit on the number of masks is set, so places are left over only because of what looking
    // at them costs. The last reply is not named.
    std::vector<LearnedMask> learned =
        learnMasks({&compared, &views, &none, SIZE_MAX, &unlearned});
    EXPECT_EQ(unlearned > 0, c.unlearned > 0) << c.name << ": " << unlearned;
    if (c.unlearned == 0) {
      EXPECT_LE(learned.size(), 2u) << c.name;
      MaskSet set;
      std::string error;
      for (const LearnedMask& m : learned) ASSERT_TRUE(set.add(m.pattern, std::nullopt, "", error));
      EXPECT_TRUE(compareReplies(&expected, &actual, set.forTest("k", std::nullopt),
                                 CompareMode::kAuto)
                      .hunks.empty())
          << c.name;
    } else {
      // Each row has either a mask of its own or a place in the count, so the two add up to the
      // 600 rows.
      EXPECT_EQ(learned.size() + unlearned, static_cast<size_t>(rows)) << c.name;
    }
  }
}

TEST(LearnMasksTest, TheFileReadsBackAsMasks) {
  std::vector<LearnedTest> tests = {
      {"tests.txtnews", {{"visitor [0-9]+\\.", "integer", "4", "<p>You are visitor 4.</p>"}}},
      {"tests.txtsame", {}},
      {"tests.txtapi", {{"@/session/id", "JSON value", "\"a1\"", "/session/id"}}},
      {"tests.txtodd", {{"#[0-9]+", "integer", "1", "#1"}, {"[0-9]+]", "integer", "2", "[2]"}}},
  };
  // The header has two lines, and each must come out as a comment of its own.
  std::string text = formatLearnedMasks(tests, "Learned from the play run in .\nReview them.");
  // A test without masks gets no section. A pattern that starts with # or [ would read back as a
  // comment or a section header, so it is written after (?:), an empty group that leaves its
  // matches as they were.
  EXPECT_EQ(text,
            "# Learned from the play run in .\n"
            "# Review them.\n"
            "\n[tests.txtnews]\n"
            "# hides \"4\" (integer) in: <p>You are visitor 4.</p>\n"
            "visitor [0-9]+\\.\n"
            "\n[tests.txtapi]\n"
            "# hides \"a1\" at /session/id\n"
            "@/session/id\n"
            "\n[tests.txtodd]\n"
            "# hides \"1\" (integer) in: #1\n"
            "(?:)#[0-9]+\n"
            "# hides \"2\" (integer) in: [2]\n"
            "(?:)[0-9]+]\n");
  MaskSet set;
  std::string error;
  ASSERT_TRUE(set.addFile(text, "learned.txt", error)) << error;
  // One mask for news, one for api and two for odd; the test without masks adds none.
  ASSERT_EQ(set.all().size(), 4u);
  EXPECT_EQ(set.all()[0]->test, std::optional<std::string>("tests.txtnews"));
  // The leading @ makes the line read back as a JSON pointer and not as a pattern.
  EXPECT_TRUE(set.all()[1]->pointer.has_value());
  TestMasks odd = set.forTest("tests.txtodd", std::nullopt);
  // The whole match is replaced, anchor included: "#1" and "2]" each become a placeholder, and "
  // [" between them stays.
  EXPECT_EQ(odd.apply("#1 [2]"),
            std::string(kMaskPlaceholder) + " [" + std::string(kMaskPlaceholder));
}

}  // namespace
}  // namespace quenda::report
