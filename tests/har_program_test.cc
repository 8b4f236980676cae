// The built quenda-har in a fresh temporary directory: what it writes and
// says, and how it refuses what it cannot convert.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e.h"

using quenda::test::fileExists;
using quenda::test::readFile;
using quenda::test::Result;
using quenda::test::writeFile;

namespace {

Result quendaHar(const std::vector<std::string>& args, const std::string& directory) {
  return quenda::test::run(QUENDA_HAR_BINARY, args, directory);
}

// Builds one HAR entry as JSON text by plain joining, with no escaping. So extra must begin with a
// comma, as it lands inside the request object after its headers, and text must already be escaped
// for a JSON string. An empty text stands for "page of " and the URL, so an entry with an empty
// body cannot be made here.
std::string entry(const std::string& method, const std::string& url, int status,
                  const std::string& extra = "", const std::string& text = "") {
  return R"({"request":{"method":")" + method + R"(","url":")" + url +
         R"(","headers":[])" + extra + R"(},"response":{"status":)" + std::to_string(status) +
         R"(,"headers":[],"content":{"mimeType":"text/html","text":")" +
         (text.empty() ? "page of " + url : text) + R"("}}})";
}

TEST(HarProgram, WritesTheWorkspaceBesideItAndSaysWhatToDo) {
  quenda::test::TempDir dir;
  // The value tok-9f8e7d is in the first reply and again in the later POST body, which is what
  // makes it a capture. The entry between them has status 0, a request without a reply.
  writeFile(dir.path() + "/visit.har",
            R"({"log":{"version":"1.2","entries":[)" +
                entry("GET", "http://h/", 200, "",
                      R"(<input type=hidden name=t value=\"tok-9f8e7d\">)") +
                "," + entry("GET", "http://h/blocked", 0) + "," +
                entry("POST", "http://h/login", 200,
                      R"(,"postData":{"mimeType":"application/x-www-form-urlencoded",)"
                      R"("text":"user=a&passwd=x1&t=tok-9f8e7d"})") +
                "]}}");
  Result r = quendaHar({"visit.har"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Three entries less the one with status 0 give 2 tests. Both have a section in the request
  // file: index for its capture, login for its POST.
  EXPECT_EQ(r.out,
            "quenda-har: 2 tests in visit.txt, 2 of them with a request in visit.txt.requests\n"
            "quenda-har: left out: 1 that got no reply (blocked or failed in the browser) "
            "(keep them with --include REGEX)\n"
            "quenda-har: captures: 1 value that a reply hands out, taken from it in the replay "
            "and sent by 1 later request value\n"
            "quenda-har: set QUENDA_PASSWD before a run: the form field passwd (as in test login)\n"
            "quenda-har: play with: quenda --flow --requests visit.txt.requests visit.txt 1 1\n");
  EXPECT_EQ(readFile(dir.path() + "/visit.txt"), "index,http://h/\nlogin,http://h/login\n");
  EXPECT_EQ(readFile(dir.path() + "/visit.txtlogin-exp.txt"), "page of http://h/login\n");
  EXPECT_EQ(readFile(dir.path() + "/visit.txtlogin-exp.head"), "status 200\n");
  // The recorded token gives way to the capture's name, so the expected page does not depend on
  // the value of one visit.
  EXPECT_EQ(readFile(dir.path() + "/visit.txtindex-exp.txt"),
            "<input type=hidden name=t value=\"${t}\">\n");
  EXPECT_EQ(readFile(dir.path() + "/visit.txt.requests"),
            "# What the tests of visit.txt carry beyond their URL, from a browser's recording.\n\n"
            "[index]\ncapture = t regex name=t value=\"([^\"]+)\"\n\n"
            "[login]\nmethod = POST\nform = user=a\nform = passwd=${QUENDA_PASSWD}\n"
            "form = t=${t}\n");
  // Holds on its own, even if the expected text above is changed: the recorded password x1 stays
  // out of the file.
  EXPECT_EQ(readFile(dir.path() + "/visit.txt.requests").find("x1"), std::string::npos);
}

TEST(HarProgram, RefusesWhatItCannotConvertAndWritesNothing) {
  quenda::test::TempDir dir;
  // The first entry is good and only the second lacks its response, so output written entry by
  // entry would leave files behind. The expected message counts entries from 1 and shows the URL
  // without its query.
  writeFile(dir.path() + "/bad.har", R"({"log":{"entries":[)" + entry("GET", "http://h/", 200) +
                                         R"(,{"request":{"method":"GET","url":"http://h/x?k=v"}}]}})");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"bad.har"}, "quenda-har: bad.har: entry 2 (http://h/x): the entry has no \"response\"\n"},
      {{"missing.har"}, "quenda-har: cannot read 'missing.har': No such file or directory\n"},
      {{"--include", "(", "bad.har"}, "quenda-har: --include: the pattern is not valid: "},
      {{"--include=(", "bad.har"}, "quenda-har: --include: the pattern is not valid: "},
      {{"--include"}, "quenda-har: --include needs a value\n"},
      {{"--help=yes"}, "quenda-har: --help takes no value\n"},
      {{"--bogus", "bad.har"}, "quenda-har: unknown option \"--bogus\"; see quenda-har --help\n"},
      {{}, "Usage: quenda-har"},
  };
  for (const Case& c : cases) {
    Result r = quendaHar(c.args, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    // Only the start has to match, since the pattern errors and the usage text go on after it.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // All cases share the directory, so one check after the loop finds a file left by any of them.
  EXPECT_EQ(quenda::test::listDirectory(dir.path()), std::vector<std::string>{"bad.har"});
}

}  // namespace
