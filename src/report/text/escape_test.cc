#include "report/text/escape.h"

#include <gtest/gtest.h>

namespace quenda::report {
namespace {

using namespace std::string_literals;

TEST(DisplayTextTest, EscapesWhatWouldGarbleOutput) {
  struct Case {
    std::string bytes, shown;
  } cases[] = {
      {"plain text\twith tab", "plain text\twith tab"},
      {"a\\b", "a\\\\b"},  // so that "\r" in the output is never a reply's own backslash
      {"line\r", "line\\r"},
      {"a\0b"s, "a\\0b"},
      {"\x01\x1b[2J\x7f", "\\x01\\x1B[2J\\x7F"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xC3(", "\\xC3("},                        // a lead byte without its follower
      {"\xC0\xAF", "\\xC0\\xAF"},                 // an overlong "/"
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},        // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
      {"end\xE2\x82", "end\\xE2\\x82"},           // cut off at the end
  };
  for (const Case& c : cases) EXPECT_EQ(displayText(c.bytes), c.shown) << c.shown;
}

TEST(HtmlEscapeTest, EscapesMarkup) {
  EXPECT_EQ(htmlEscape("<td a=\"1\">'&'</td>"),
            "&lt;td a=&quot;1&quot;&gt;&#39;&amp;&#39;&lt;/td&gt;");
}

}  // namespace
}  // namespace quenda::report
