/*
 * Checks the line-by-line reply comparison in memory, then the whole post-replay step on real
 * files. The comparison tests pass a lambda as the results sink, which either gathers the lines or
 * refuses them. The last test fills a reply buffer by hand in place of a fetch, runs the step in a
 * temporary directory and reads the results and metrics files back.
 */
#include "runner/comparison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tests/read_file.h"
#include "tests/temp_dir.h"
#include "timing/quenda.h"

namespace {

// Joins everything the sink receives into one string, so a single equality covers the content,
// number and order of the results lines.
std::string compare(const std::string& actual, const std::string& expected) {
  std::string results;
  EXPECT_TRUE(quenda::compareReplies(actual, expected, "tests.txtlogin", [&](std::string_view line) {
    results.append(line);
    return true;
  }));
  return results;
}

// Must carry the same key that compare() passes; the actual side's line follows the last comma
// directly, without a blank.
constexpr const char* kFail = "tests.txtlogin,  Failed,";

// Binary mode keeps the line ends as given, and the temporary stream closes at the end of the
// statement, so the bytes can be read back at once.
void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

using quenda::test::readFile;

}  // namespace

// Reply files always end with the line end that the recorder adds.
TEST(CompareReplies, ReportsEveryDifferingLineByPosition) {
  // Strings holding zero bytes are built with an explicit length, since a plain literal would stop
  // at the first zero. In "actual longer" the third line is empty against an ended side, so only b
  // and c are reported.
  struct Case {
    const char* what;
    std::string actual, expected;
    std::string results;
  } cases[] = {
      {"identical", "a\nb\n\n", "a\nb\n\n", ""},
      {"changed line", "a\nWelcome\nc\n", "a\nHello\nc\n", std::string(kFail) + "Welcome\n"},
      {"empty actual line against text", "a\n\nc\n", "a\nb\nc\n", std::string(kFail) + "\n"},
      {"both empty lines are equal", "\n\n", "\n\n", ""},
      {"actual shorter", "a\n", "a\nb\nc\n", std::string(kFail) + "\n" + kFail + "\n"},
      {"actual cut where expected has an empty line", "a\n", "a\n\nb\n", std::string(kFail) + "\n"},
      {"actual longer", "a\nb\n\nc\n", "a\n", std::string(kFail) + "b\n" + kFail + "c\n"},
      {"inserted line shifts the rest", "a\nX\nb\nc\n", "a\nb\nc\n",
       std::string(kFail) + "X\n" + kFail + "b\n" + kFail + "c\n"},
      {"CR is part of the line", "a\r\nb\r\n", "a\nb\n",
       std::string(kFail) + "a\r\n" + kFail + "b\r\n"},
      {"expected missing", "a\n\nb\n", "", std::string(kFail) + "a\n" + kFail + "b\n"},
      {"zero bytes compared whole", std::string("x\0y\n", 4), std::string("x\0z\n", 4),
       std::string(kFail) + std::string("x\0y\n", 4)},
      {"zero bytes equal", std::string("\0\0\n", 3), std::string("\0\0\n", 3), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(compare(c.actual, c.expected), c.results) << c.what;
}

TEST(CompareReplies, StopsWhenAResultsLineCannotBeWritten) {
  int lines = 0;
  // Both lines differ, so a count of 1 shows that the second was not tried after the first was
  // refused.
  EXPECT_FALSE(quenda::compareReplies("x\ny\n", "a\nb\n", "p", [&](std::string_view) {
    ++lines;
    return false;
  }));
  EXPECT_EQ(lines, 1);
}

// Other users of the workspace write the same actual-reply file: the
// comparison takes the reply this process fetched, not what the file holds.
TEST(ReportReplay, ComparesTheReplyThisProcessFetchedNotTheSharedFile) {
  quenda::test::TempDir dir;
  // Serves as a path prefix only: the test name and a suffix are appended to it, and no workspace
  // file is created.
  const std::string workspace = dir / "tests.txt";
  writeBytes(dir / "tests.txtpage-exp.txt", "recorded\n\n");
  writeBytes(dir / "tests.txtpage-act.txt", "another user's reply\n\n");
  quenda::ReplyBuffer reply;
  const std::string fetched = "mine\n\n";
  // Three different first lines (recorded, another user's, mine) let the results line tell which
  // reply was compared.
  std::copy(fetched.begin(), fetched.end(), reply.storage());
  reply.setLength(fetched.size());
  quenda::SharedRunFile results;
  results.open(dir / "TestResults.txt");
  quenda::SharedRunFile metrics;
  metrics.open(dir / "PerformanceMetrics-1.txt");
  quenda::ExpectedReply expected;

  quenda::reportReplay("page", workspace.c_str(), 3, startTiming(), reply, expected, results,
                       metrics);
  // Read while both run files are still open, so the lines must be written by the time
  // reportReplay returns. The empty second line is equal on both sides and adds nothing.
  EXPECT_EQ(readFile(dir / "TestResults.txt"),
            workspace + "page,  Failed,mine\n");
  std::string line = readFile(dir / "PerformanceMetrics-1.txt");
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check; the rest of the line is left open.
  EXPECT_EQ(line.rfind(workspace + "page ,3 - ", 0), 0u) << line;
}
