#include "runfiles/results_file.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>

namespace quenda {
namespace {

using namespace std::string_literals;

struct Case {
  std::string line;
  std::vector<std::string> knownKeys;
  std::string key, actual;
};

TEST(ResultsLineTest, SplitsKeyFromActualLine) {
  const Case cases[] = {
      {"tests.txtlogin,  Failed,Welcome", {}, "tests.txtlogin", "Welcome"},
      {"tests.txtlogin,  Failed,", {"tests.txtlogin"}, "tests.txtlogin", ""},
      // The actual line may hold the mark itself.
      {"t.txtx,  Failed,a,  Failed,b", {}, "t.txtx", "a,  Failed,b"},
      // Carriage returns and zero bytes belong to the actual line.
      {"t.txtx,  Failed,a\0b\r"s, {"t.txtx"}, "t.txtx", "a\0b\r"s},
      // A workspace argument with commas and blanks.
      {"my dir, v2/t.txtsign in,  Failed,x", {}, "my dir, v2/t.txtsign in", "x"},
      // A key that holds the mark is only found among the known keys, and
      // the longest known key that fits wins.
      {"odd,  Failed,dir/t.txtlogin,  Failed,x",
       {"odd", "odd,  Failed,dir/t.txtlogin"},
       "odd,  Failed,dir/t.txtlogin",
       "x"},
      // A known key that is not followed by the mark does not count.
      {"t.txtlogin,  Failed,x", {"t.txtlog"}, "t.txtlogin", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ResultsEntry entry;
    std::string reason;
    ASSERT_TRUE(parseResultsLine(c.line, c.knownKeys, entry, reason)) << reason;
    EXPECT_EQ(entry.key, c.key);
    EXPECT_EQ(entry.actualLine, c.actual);
  }
}

// The key index against the plain rule it stands for: of all known keys, the
// longest that the line begins with, followed by the mark.
TEST(ResultsLineTest, KnownKeysFindTheLongestKeyBeforeAMark) {
  std::mt19937 random(11);
  const std::string pieces[] = {",  Failed,", "a", ",", " ", "Failed", ",  Failed,  Failed,"};
  auto piece = [&] { return pieces[random() % std::size(pieces)]; };
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) {
    std::string key;
    for (int n = static_cast<int>(random() % 4); n > 0; --n) key += piece();
    keys.push_back(key);
  }
  KnownKeys known(keys);
  for (int round = 0; round < 3000; ++round) {
    std::string line;
    for (int n = static_cast<int>(random() % 8); n > 0; --n) line += piece();
    size_t want = std::string::npos;
    for (const std::string& key : keys)
      if (line.starts_with(key + std::string(kFailedMark)) &&
          (want == std::string::npos || key.size() > want))
        want = key.size();
    ASSERT_EQ(known.longestKeyBeforeMark(line), want) << "line \"" << line << "\"";
  }
}

TEST(ResultsFileTest, NamesLinesWithoutTheMark) {
  std::vector<std::string> problems;
  auto entries = readResults("t.txta,  Failed,x\nt.txta, Failed,y\n\nt.txtb,  Failed,\n",
                             "TestResults.txt", {}, problems);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].key, "t.txtb");
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_TRUE(problems[0].starts_with("TestResults.txt:2: ")) << problems[0];
  EXPECT_TRUE(problems[1].starts_with("TestResults.txt:3: ")) << problems[1];
}

TEST(ResultsFileTest, ALastLineWithoutLineEndIsDamaged) {
  std::vector<std::string> problems;
  auto entries =
      readResults("t.txta,  Failed,x\nt.txta,  Failed,y", "TestResults.txt", {}, problems);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(problems,
            std::vector<std::string>{"TestResults.txt:2: " + std::string(kNoLineEndReason)});
}

}  // namespace
}  // namespace quenda
