#include "runfiles/workspace.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/workspace_loop.h"

namespace {

std::string show(const std::vector<quenda::TestEntry>& tests) {
  std::string s;
  for (const auto& t : tests) s += "[" + t.name + "|" + t.url + "]";
  return s;
}

}  // namespace

TEST(WorkspaceReader, YieldsTheTestsAndEndsWhereTheRunDriverMust) {
  struct Case {
    const char* what;
    std::string file;
    std::vector<quenda::TestEntry> tests;
    bool endsOnEmptyName;
  } cases[] = {
      {"empty file", "", {}, true},
      {"final line end",
       "a,http://x/1\nb,http://x/2\n",
       {{"a", "http://x/1"}, {"b", "http://x/2"}},
       true},
      {"no final line end",
       "a,http://x/1\nb,http://x/2",
       {{"a", "http://x/1"}, {"b", "http://x/2"}},
       false},
      {"line without a comma", "first\nsecond,u2\n", {{"first\nsecond", "u2"}}, true},
      {"leading comma ends the run", "a,u1\n,u2\nc,u3\n", {{"a", "u1"}}, true},
      {"blank line joins the next name", "a,u1\n\nb,u2\n", {{"a", "u1"}, {"\nb", "u2"}}, true},
      {"blank line at the end", "a,u1\n\n", {{"a", "u1"}, {"\n", ""}}, false},
      {"text without comma at the end", "a,u1\ntail", {{"a", "u1"}, {"tail", ""}}, false},
      {"commas in the URL", "login,a,b\n", {{"login", "a,b"}}, true},
      {"CRLF line ends", "a,u1\r\nb,u2\r\n", {{"a", "u1"}, {"b", "u2"}}, true},
      {"lone CR is kept", "a\r,u1\rx\n", {{"a\r", "u1\rx"}}, true},
      {"CR CR LF keeps one CR", "a,u1\r\r\n", {{"a", "u1\r"}}, true},
      {"no trimming of blanks", " a , u1 \n", {{" a ", " u1 "}}, true},
      {"bytes kept",
       std::string("n\0\xff,u\0\n", 7),
       {{std::string("n\0\xff", 3), std::string("u\0", 2)}},
       true},
  };
  for (const Case& c : cases) {
    quenda::test::WorkspaceOutcome out = quenda::test::runWorkspaceLoop(c.file);
    EXPECT_EQ(show(out.tests), show(c.tests)) << c.what;
    EXPECT_EQ(out.endsOnEmptyName, c.endsOnEmptyName) << c.what;
    // What quenda-report expects of the same file.
    EXPECT_EQ(show(quenda::workspaceTests(c.file)), show(c.tests)) << c.what;
  }
}
