/*
 * Tests of turning JSON text into lines of pointer, ": " and value, and of telling a JSON content
 * type. Most cases go through one helper, which runs the parse that returns ordered lines and the
 * line-by-line visit on the same text and checks that they agree. A text refused comes back as a
 * marker line, so that cases can compare plain vectors either way.
 */
#include "report/compare/canonical_json.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quenda::report {
namespace {

// The canonical lines of `text`; visited one by one, the same lines come
// in the document's order, for the same texts.
std::vector<std::string> canonical(std::string_view text, bool scalarsToo = false) {
  std::optional<CanonicalJson> c = canonicalJson(text, scalarsToo);
  std::vector<std::string> visited;
  bool took = forEachCanonicalLine(
      text,
      [&](std::string_view line, size_t pointerLength) {
        EXPECT_EQ(line.substr(pointerLength, 2), ": ") << line;
        visited.emplace_back(line);
      },
      scalarsToo);
  EXPECT_EQ(took, c.has_value()) << text;
  if (!c) {
    // A refusal must come before the first callback: a caller acts on lines as they arrive and
    // could not take them back.
    EXPECT_TRUE(visited.empty()) << text;
    return {"<not JSON>"};
  }
  // The visit follows the document's order, so both sides are sorted and compared as the same
  // lines, repeats included; the canonical order itself is returned unsorted for the cases to
  // check.
  std::vector<std::string> lines = c->lines(), sorted = lines;
  std::sort(sorted.begin(), sorted.end());
  std::sort(visited.begin(), visited.end());
  EXPECT_EQ(visited, sorted) << text;
  return lines;
}

TEST(CanonicalJsonTest, OneLinePerScalarUnderItsPointerInKeyOrder) {
  std::string text = R"({"z": 1, "items": [{"price": 12, "id": "a"}, {"id": "b", "tags": []}],
    "a/b~c": {"": null, "ok": true}, "n": [1.50, 12345678901234567890123, -0, 1e3],
    "s": "line\nend \"q\" \u00e9 \u0001", "empty": {}})";
  // Numbers keep their digits (1.50, the 23-digit integer) except -0, which becomes 0. In keys "/"
  // is written ~1 and "~" is ~0, and an empty object or array gets a line of its own.
  std::vector<std::string> expected = {
      "/a~1b~0c/: null",
      "/a~1b~0c/ok: true",
      "/empty: {}",
      "/items/0/id: \"a\"",
      "/items/0/price: 12",
      "/items/1/id: \"b\"",
      "/items/1/tags: []",
      "/n/0: 1.50",
      "/n/1: 12345678901234567890123",
      "/n/2: 0",
      "/n/3: 1e3",
      "/s: \"line\\nend \\\"q\\\" \xc3\xa9 \\u0001\"",
      "/z: 1",
  };
  EXPECT_EQ(canonical(text), expected);
  std::optional<CanonicalJson> c = canonicalJson(text);
  ASSERT_TRUE(c);
  // The empty key still adds its slash, so the pointer is 9 bytes long.
  EXPECT_EQ(c->pointerLength(0), std::string("/a~1b~0c/").size());
}

TEST(CanonicalJsonTest, ReorderedAndReformattedDocumentsAreTheSame) {
  EXPECT_EQ(canonical(R"({"b":[1,{"y":2,"x":3}],"a":"t"})"),
            canonical("\n{ \"a\" : \"t\",\r\n  \"b\" : [ 1 , { \"x\" : 3 , \"y\" : 2 } ] }\n\n"));
  // Array order is what the document says.
  EXPECT_NE(canonical("[1,2]"), canonical("[2,1]"));
  // Index 10 after index 9.
  std::string many = "[0,1,2,3,4,5,6,7,8,9,10]";
  // By bytes "/10" would follow "/1" and stand at position 2.
  EXPECT_EQ(canonical(many)[10], "/10: 10");
}

// Members in any order are the same document, also where keys of digits
// mix with keys that begin with a digit or with a byte below the digits.
TEST(CanonicalJsonTest, OneOrderOfKeysWhateverTheOrderWritten) {
  for (std::vector<std::string> keys : {std::vector<std::string>{"9", "10", "1a", "a", "01"},
                                        std::vector<std::string>{"$ref", "2", "100", "1", "-x"},
                                        std::vector<std::string>{"10", "9", "1a", "", "~"}}) {
    // next_permutation reaches all 120 orders only when it starts from the sorted one.
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> first;
    do {
      std::string text = "{";
      for (size_t k = 0; k < keys.size(); ++k)
        text += (k ? ",\"" : "\"") + keys[k] + "\":" + std::to_string(keys[k].size());
      text += "}";
      std::vector<std::string> lines = canonical(text);
      if (first.empty()) first = lines;
      ASSERT_EQ(lines, first) << text;
    } while (std::next_permutation(keys.begin(), keys.end()));
    // Texts refused in every order would equal each other too, but as one marker line, not five.
    EXPECT_EQ(first.size(), keys.size());
  }
  // Keys of digits go by value and before the others, even "$", whose byte is below "0".
  EXPECT_EQ(canonical(R"({"b":1,"10":2,"9":3,"$":4})"),
            (std::vector<std::string>{"/9: 3", "/10: 2", "/$: 4", "/b: 1"}));
}

TEST(CanonicalJsonTest, RefusesWhatIsNotOneDocument) {
  for (const char* text : {"", "  \n", "<html>{}</html>", "{", "[1] [2]", "{\"a\":1} x",
                           "{\"a\":\"\xff\"}", "{'a':1}", "42", "\"text\"", "null"})
    EXPECT_FALSE(canonicalJson(text)) << text;
  // A reply whose head says it is JSON may be a single value.
  EXPECT_EQ(canonical("42\n", true), std::vector<std::string>{": 42"});
  // Allowing single values does not allow text after the document.
  EXPECT_EQ(canonical("{\"a\":1} x", true), std::vector<std::string>{"<not JSON>"});
}

TEST(CanonicalJsonTest, KnowsAJsonContentType) {
  for (const char* type : {"application/json", "Application/JSON; charset=utf-8",
                           "application/problem+json", "application/vnd.api+json ;v=1"})
    EXPECT_TRUE(isJsonContentType(type)) << type;
  // Neither a prefix match nor the "+json" ending is enough: the type must be "application" with a
  // name before the plus.
  for (const char* type : {"", "text/json", "text/html", "application/jsonp", "application/+json",
                           "application/json-seq", "text/plain+json"})
    EXPECT_FALSE(isJsonContentType(type)) << type;
}

}  // namespace
}  // namespace quenda::report
