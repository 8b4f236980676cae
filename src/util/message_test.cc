/*
 * Compares the exact text of messageLines() and of printError() on a stream; no secret is added
 * here, so none is masked.
 */
#include "util/message.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// An empty line in the middle keeps its prefix, while a line end that closes the text starts no
// further line.
TEST(Message, EveryLineCarriesThePrefix) {
  struct Case {
    const char* text;
    const char* lines;
  } cases[] = {
      {"cannot read 'x'", "quenda-report: cannot read 'x'\n"},
      {"a.txt:3: bad\nb.txt:1: worse", "quenda-report: a.txt:3: bad\nquenda-report: b.txt:1: worse\n"},
      {"one line end\n", "quenda-report: one line end\n"},  // no empty line after it
      {"", "quenda-report: \n"},
      {"gap\n\nafter", "quenda-report: gap\nquenda-report: \nquenda-report: after\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(quenda::messageLines("quenda-report", c.text), c.lines) << c.text;
}

TEST(Message, StreamMessageIsFlushedWithItsPrefix) {
  std::ostringstream err;
  quenda::printError(err, "quenda-report", "first\nsecond");
  EXPECT_EQ(err.str(), "quenda-report: first\nquenda-report: second\n");
}

}  // namespace
