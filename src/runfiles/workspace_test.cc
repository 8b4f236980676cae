/*
 * Drives the workspace reader with bytes held in memory or made on demand, and checks the tests it
 * yields, how its loop ends, its errors and the notices. Each file in the first table goes through
 * the run loop's helper and through workspaceTests(), and both must give the same list.
 * GeneratedFile supplies inputs at and over the field bound, or a read that fails, without a file
 * on disk, and readAll() turns the outcome into one string to compare.
 */
#include "runfiles/workspace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <vector>

#include "tests/workspace_loop.h"

namespace {

// TestEntry has no equality operator, so lists are compared as text: {"a", "u1"} becomes "[a|u1]".
// Zero bytes survive because the parts are joined as std::string.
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
    // Tells the two ways out of the loop apart. After "a,u1\n" the reader is still good(), so one
    // more read finds nothing and the name comes back empty: true. After "a,u1" the URL itself
    // reaches the end of the file, good() turns false and no further read takes place: false.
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
    std::vector<quenda::TestEntry> listed;
    std::string error;
    EXPECT_TRUE(quenda::workspaceTests(c.file, listed, error)) << c.what << ": " << error;
    EXPECT_EQ(show(listed), show(c.tests)) << c.what;
  }
}

namespace {

// `prefix`, then `count` bytes `fill`, made as they are read; then the end
// of the file, or, with `failAtEnd`, a read error there.
class GeneratedFile : public std::streambuf {
 public:
  // `count` covers the fill bytes alone; the prefix comes on top of it.
  GeneratedFile(std::string prefix, char fill, size_t count, bool failAtEnd = false)
      : prefix_(std::move(prefix)), fill_(fill), left_(count), failAtEnd_(failAtEnd) {}

 protected:
  // The stream calls this when the current block is used up. Each call replaces the block, so a
  // file of many megabytes never holds more than the prefix or 64 KiB here.
  int_type underflow() override {
    if (!prefix_.empty()) {
      block_ = std::move(prefix_);
      // A moved-from string has no specified content; the clear makes sure that the next call goes
      // on to the fill bytes.
      prefix_.clear();
    } else if (left_ > 0) {
      // A count of 1048577 comes as sixteen blocks of 65536 bytes and a last one of a single byte.
      block_.assign(std::min<size_t>(left_, 65536), fill_);
      left_ -= block_.size();
    } else if (failAtEnd_) {
      // The stream catches the exception and sets badbit, which the reader takes as a read error.
      // errno has to be set here, as the reader zeroes it before the read and builds its message
      // from it afterwards.
      errno = EIO;
      throw std::ios_base::failure("read error");
    } else {
      return traits_type::eof();
    }
    // The block holds at least one byte at this point, so block_[0] exists. It is returned without
    // being consumed, as underflow() requires, and the conversion keeps a byte 0xff distinct from
    // the end of the file.
    setg(block_.data(), block_.data(), block_.data() + block_.size());
    return traits_type::to_int_type(block_[0]);
  }

 private:
  std::string prefix_;
  std::string block_;
  char fill_;
  size_t left_;
  bool failAtEnd_;
};

// What the reader's loop ends with: "" after the last test, or the error.
std::string readAll(std::streambuf& file) {
  std::istream in(&file);
  quenda::WorkspaceReader reader(in, "tests.txt");
  // One entry serves the whole loop, since next() clears both fields before it fills them.
  quenda::TestEntry entry;
  std::string error;
  while (reader.good()) {
    if (!reader.next(entry, error)) return reader.fileName() + ": " + error;
    if (entry.name.empty()) break;
  }
  return "";
}

}  // namespace

// The reader checks the size before it stores another byte, so a field of exactly 1048576 bytes
// passes and the byte after that fails. The test number in the message counts tests begun: with
// "a,u\n" in front, the overlong name belongs to test 2 although only one test was read whole.
TEST(WorkspaceReader, ANameOrAUrlOverTheBoundEndsTheRunNamingTheFile) {
  constexpr size_t kBound = quenda::WorkspaceReader::kMaxFieldBytes;
  const std::string kWhere = "tests.txt: ";
  struct Case {
    const char* what;
    std::string prefix;
    char fill;
    size_t count;
    std::string error;
  } cases[] = {
      {"name at the bound", "", 'n', kBound, ""},
      {"URL at the bound", "a,", 'u', kBound, ""},
      {"name over it", "a,u\n", 'n', kBound + 1,
       kWhere + "the name of test 2 is longer than 1048576 bytes"},
      {"URL over it", "a,", 'u', kBound + 1,
       kWhere + "the URL of test 1 is longer than 1048576 bytes"},
      {"no end in sight, as /dev/zero", "", '\0', 8 * kBound,
       kWhere + "the name of test 1 is longer than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    GeneratedFile file(c.prefix, c.fill, c.count);
    EXPECT_EQ(readAll(file), c.error) << c.what;
  }
}

// The error strikes within the second URL, after "u" and ten "x". Taken as the end of the file, it
// would yield a test "b" with a cut URL and no error.
TEST(WorkspaceReader, AReadErrorEndsTheRunInsteadOfEndingTheList) {
  GeneratedFile file("a,u1\nb,u", 'x', 10, true);
  EXPECT_EQ(readAll(file), "tests.txt: Input/output error");
}

TEST(WorkspaceNotices, NameTheLinesThatReadOtherwiseThanTheyLook) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::pair<int64_t, std::string>> notices;  // line, the start of the text
  } cases[] = {
      {"plain tests", "a,u\r\nb,u\n", {}},
      {"a comment line joins the next name", "a,u\n# main pages\nb,u\n",
       {{2, "the line begins with \"#\", which is no comment here: it is part of the test name "
            "\"# main pages\\nb\""}}},
      {"a commented test", "#a,u\nb,u\n",
       {{1, "the line begins with \"#\", which is no comment here: it is part of the test name "
            "\"#a\""}}},
      {"a blank line", "a,u\r\n\r\nb,u\n",
       {{2, "a blank line is not skipped: its line end begins the test name \"\\nb\""}}},
      {"a blank line at the end runs as a test", "a,u\n\n",
       {{2, "a blank line is not skipped: its line end begins the test name \"\\n\""}}},
      {"a line without a comma", "a,u\nlogin\nb,u\nc,u\n",
       {{2, "the line has no comma, so it and the next line form the test name \"login\\nb\""}}},
      {"nothing after the first empty name", "a,u\n,u\n#b,u\n", {}},
  };
  for (const Case& c : cases) {
    // Notices are turned into pairs because WorkspaceNotice has no equality operator.
    std::vector<std::pair<int64_t, std::string>> found;
    for (const quenda::WorkspaceNotice& n : quenda::workspaceNotices(c.text))
      found.push_back({n.line, n.text});
    EXPECT_EQ(found, c.notices) << c.what;
  }
}
