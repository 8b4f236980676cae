// The built program, end to end, in a fresh temporary directory. The pauses
// are real (record 32, 32, 4144 ms; play 40, 2080, 2232 ms), so each run
// fetches as little as its case needs.
#include "tests/e2e.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>

#include "runner/options.h"

using quenda::test::lines;
using quenda::test::readFile;
using quenda::test::Result;
using Lines = std::vector<std::string>;

namespace {

const Lines kUsage = {
    "Usage: ",
    "quenda [workspace] [record/play: 0/1] [iterations: 1-999] [users: 1-99] ",
    "for example: ",
    "quenda tests.txt 1 5",
};

// A site whose pages answer one text while recording and another while
// playing, and which counts the requests it served.
class Site : public testing::Test {
 protected:
  void SetUp() override {
    server_.http().Get(R"(/t/([^/?]+))",
                       [this](const httplib::Request& req, httplib::Response& res) {
                         std::lock_guard<std::mutex> lock(mutex_);
                         ++requests_;
                         auto page = pages_.find(req.matches[1]);
                         if (page == pages_.end()) {
                           res.status = 404;
                           return;
                         }
                         res.set_content(playing_ ? page->second.second : page->second.first,
                                         "application/octet-stream");
                       });
    server_.http().Get("/drop", [](const httplib::Request&, httplib::Response& res) {
      quenda::test::serveDroppedReply(res);
    });
    server_.start();
  }

  // A page that answers `recorded` while recording and `played` while playing.
  std::string page(const std::string& name, const std::string& recorded,
                   const std::string& played) {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_[name] = {recorded, played};
    return server_.url("/t/" + name);
  }
  std::string page(const std::string& name, const std::string& body) {
    return page(name, body, body);
  }

  void workspace(const std::string& content, const std::string& file = "tests.txt") {
    quenda::test::writeFile(dir_ / file, content);
  }
  Result record(const std::string& file = "tests.txt") {
    return quenda::test::quenda({file, "0"}, dir_.path());
  }
  Result play(const std::string& iterations, const std::string& file = "tests.txt") {
    return playWith({file, "1", iterations, "7"});
  }
  Result playWith(const std::vector<std::string>& args) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      playing_ = true;
    }
    return quenda::test::quenda(args, dir_.path());
  }
  std::string file(const std::string& name) { return readFile(dir_ / name); }
  int requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  quenda::test::TempDir dir_;
  quenda::test::Server server_;

 private:
  std::mutex mutex_;
  std::map<std::string, std::pair<std::string, std::string>> pages_;
  bool playing_ = false;
  int requests_ = 0;
};

// The duration at the end of a metrics line is whatever the run measured.
Lines withoutDurations(const Lines& metrics) {
  Lines out;
  for (const std::string& line : metrics) {
    size_t dash = line.rfind(" - ");
    out.push_back(dash == std::string::npos ? line : line.substr(0, dash + 3));
    EXPECT_NE(dash, std::string::npos) << line;
  }
  return out;
}

}  // namespace

TEST(CommandLine, WithoutArgumentsShowsTheUsageAndTouchesNoFile) {
  quenda::test::TempDir dir;
  Result r = quenda::test::quenda({}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(lines(r.out), kUsage);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(quenda::test::listDirectory(dir.path()).empty());
}

TEST(CommandLine, MissingArgumentsHelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    Lines out;
  } cases[] = {
      {{"tests.txt"}, 1, kUsage},       // no mode
      {{"tests.txt", "1"}, 1, kUsage},  // play without iterations
      {{"--help"}, 0, lines(quenda::helpText())},
      {{"-h"}, 0, lines(quenda::helpText())},
      {{"--version"}, 0, {"quenda " QUENDA_VERSION}},
      {{"--pauses=none", "--version"}, 0, {"quenda " QUENDA_VERSION}},
      {{"--pauses=none", "tests.txt"}, 1, kUsage},  // no mode after the options
      // A mode or iterations without any digit would read as 0: a word
      // must not record over the expected replies.
      {{"tests.txt", "play", "3"}, 1, kUsage},
      {{"tests.txt", "", "3"}, 1, kUsage},
      {{"tests.txt", "1", "three"}, 1, kUsage},
      {{"--unknown", "tests.txt", "0"}, 1, kUsage},
      {{"--pauses=soon", "tests.txt", "0"}, 1, kUsage},
  };
  for (const Case& c : cases) {
    quenda::test::TempDir dir;
    quenda::test::writeFile(dir / "tests.txt", "a,http://127.0.0.1:1/\n");
    Result r = quenda::test::quenda(c.args, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0];
    EXPECT_EQ(lines(r.out), c.out) << c.args[0];
    EXPECT_EQ(quenda::test::listDirectory(dir.path()), Lines{"tests.txt"}) << c.args[0];
    // Only a bad option has something to say on standard error.
    EXPECT_EQ(r.err.empty(), c.args[0].rfind("--u", 0) != 0 && c.args[0] != "--pauses=soon")
        << r.err;
  }
}

TEST(CommandLine, MissingWorkspaceFileIsAnErrorThatStillEmptiesTheReports) {
  for (const char* mode : {"0", "1"}) {
    quenda::test::TempDir dir;
    quenda::test::writeFile(dir / "TestResults.txt", "old\n");
    quenda::test::writeFile(dir / "PerformanceMetrics-3.txt", "old\n");
    Result r = quenda::test::quenda({"nosuch.txt", mode, "1", "3"}, dir.path());
    EXPECT_EQ(r.exitCode, 1) << mode;
    EXPECT_EQ(lines(r.out), Lines{"Start of testing"}) << mode;
    EXPECT_NE(r.err.find("'nosuch.txt'"), std::string::npos) << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(readFile(dir / "TestResults.txt"), "");
    EXPECT_EQ(readFile(dir / "PerformanceMetrics-3.txt"), mode[0] == '1' ? "" : "old\n");
  }
}

// A workspace that opens but cannot be read as a list of tests ends the run
// as a missing one does, whatever the mode: one line naming the file and the
// reason, exit code 1, the report files emptied.
TEST(CommandLine, AWorkspaceThatCannotBeReadEndsLikeAMissingOne) {
  struct Case {
    std::string workspace;
    std::string reason;
  } cases[] = {
      {"suite", "Is a directory"},
      {"/proc/self/mem", "Input/output error"},  // opens, and every read fails
      {"long-name.txt", "the name of test 1 is longer than 1048576 bytes"},
      {"long-url.txt", "the URL of test 1 is longer than 1048576 bytes"},
      {"/dev/zero", "the name of test 1 is longer than 1048576 bytes"},
  };
  // With the progress line too, which counts the workspace's tests before
  // the run begins.
  for (const Case& c : cases) {
    for (const char* mode : {"0", "1", "1 with --progress"}) {
      quenda::test::TempDir dir;
      std::filesystem::create_directory(dir / "suite");
      quenda::test::writeFile(dir / "long-name.txt", std::string(1048577, 'n') + ",u\n");
      quenda::test::writeFile(dir / "long-url.txt", "a," + std::string(1048577, 'u') + "\n");
      quenda::test::writeFile(dir / "TestResults.txt", "old\n");
      quenda::test::writeFile(dir / "PerformanceMetrics-3.txt", "old\n");
      // A bound on memory, so that a reader without a bound of its own fails
      // quickly rather than taking the machine's memory.
      quenda::test::Limits limits;
      limits.memory = 1L << 30;
      std::vector<std::string> args = {c.workspace, std::string(mode, 1), "1", "3"};
      if (std::string(mode).ends_with("--progress")) args.insert(args.begin(), "--progress");
      Result r = quenda::test::quenda(args, dir.path(), limits);
      SCOPED_TRACE(c.workspace + " in mode " + mode);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(lines(r.out), Lines{"Start of testing"});
      EXPECT_EQ(lines(r.err).size(), 1u) << r.err.substr(0, 1000);
      EXPECT_NE(r.err.find("the workspace file '" + c.workspace + "': " + c.reason),
                std::string::npos)
          << r.err.substr(0, 1000);
      EXPECT_EQ(readFile(dir / "TestResults.txt"), "");
      EXPECT_EQ(readFile(dir / "PerformanceMetrics-3.txt"), mode[0] == '1' ? "" : "old\n");
    }
  }
}

TEST(CommandLine, OtherModesShowEachTestAndFetchNothing) {
  quenda::test::TempDir dir;
  quenda::test::Server server;
  std::atomic<int> hits{0};
  server.http().Get("/.*", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("x", "text/plain");
  });
  server.start();
  quenda::test::writeFile(dir / "tests.txt", "a," + server.url("/a") + "\nb," + server.url("/b") + "\n");
  Result r = quenda::test::quenda({"tests.txt", "2"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  // Two tests and the empty name after the final line end.
  EXPECT_EQ(lines(r.out),
            (Lines{"Start of testing", "Running Test", "Running Test", "Running Test"}));
  EXPECT_EQ(hits, 0);
  EXPECT_EQ(quenda::test::listDirectory(dir.path()), (Lines{"TestResults.txt", "tests.txt"}));
}

TEST(CommandLine, MissingLibraryEndsWith127BeforeAnyText) {
  quenda::test::TempDir dir;
  std::filesystem::copy_file(QUENDA_BINARY, dir / "quenda");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"tests.txt", "0"}}) {
    Result r = quenda::test::run(dir / "quenda", args, dir.path());
    EXPECT_EQ(r.exitCode, 127);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("libquenda.so"), std::string::npos) << r.err;
  }
  // A file that is no library, and a library that lacks functions.
  struct Broken {
    const char* what;
    std::string source;  // "" for an empty file
    const char* named;   // what the message must name
  } broken[] = {{"empty file", "", "libquenda.so"},
                {"partial library", QUENDA_PARTIAL_LIBRARY, "startTiming"}};
  for (const Broken& b : broken) {
    std::filesystem::remove(dir / "libquenda.so");
    if (b.source.empty())
      quenda::test::writeFile(dir / "libquenda.so", "");
    else
      std::filesystem::copy_file(b.source, dir / "libquenda.so");
    Result r = quenda::test::run(dir / "quenda", {}, dir.path());
    EXPECT_EQ(r.exitCode, 127) << b.what;
    EXPECT_EQ(r.out, "") << b.what;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(b.named), std::string::npos) << r.err;
  }
  std::filesystem::remove(dir / "libquenda.so");
  // Not even a library in the current directory is taken.
  std::filesystem::create_directory(dir / "cwd");
  std::filesystem::copy_file(QUENDA_LIBRARY, dir / "cwd/libquenda.so");
  EXPECT_EQ(quenda::test::run(dir / "quenda", {}, dir / "cwd").exitCode, 127);
}

TEST(CommandLine, InstalledLayoutFindsTheLibraryInLib) {
  quenda::test::TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_directories(dir / "bin/" QUENDA_LIBDIR_FROM_BINDIR);
  std::filesystem::copy_file(QUENDA_BINARY, dir / "bin/quenda");
  std::filesystem::copy_file(QUENDA_LIBRARY,
                             dir / "bin/" QUENDA_LIBDIR_FROM_BINDIR "/libquenda.so");
  Result r = quenda::test::run(dir / "bin/quenda", {}, dir.path());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(lines(r.out), kUsage);
}

TEST_F(Site, RecordThenPlayIdenticalRepliesReportsOnlyDurations) {
  workspace("login," + page("login", "<html>\n<p>Welcome</p>\n</html>\n") + "\nhome," +
            page("home", "home page") + "\n");
  Result rec = record();
  ASSERT_EQ(rec.exitCode, 0) << rec.err;
  EXPECT_EQ(lines(rec.out), (Lines{"Start of testing", "Running Test", "Test recorded: login",
                                   "Running Test", "Test recorded: home", "Running Test"}));
  EXPECT_EQ(file("tests.txtlogin-exp.txt"), "<html>\n<p>Welcome</p>\n</html>\n\n");
  EXPECT_EQ(file("tests.txthome-exp.txt"), "home page\n");
  EXPECT_EQ(file("TestResults.txt"), "");
  EXPECT_FALSE(quenda::test::fileExists(dir_ / "PerformanceMetrics-7.txt"));

  Result p = play("2");
  ASSERT_EQ(p.exitCode, 0) << p.err;
  EXPECT_EQ(lines(p.out),
            (Lines{"Start of testing", "Running Test", "Running Test", "Running Test"}));
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(file("TestResults.txt"), "");
  EXPECT_EQ(file("tests.txtlogin-act.txt"), file("tests.txtlogin-exp.txt"));
  EXPECT_EQ(withoutDurations(lines(file("PerformanceMetrics-7.txt"))),
            (Lines{"tests.txtlogin ,1 - ", "tests.txtlogin ,2 - ", "tests.txthome ,1 - ",
                   "tests.txthome ,2 - "}));
  EXPECT_EQ(requests(), 6);
}

// The options change the pace and what standard error shows, never standard
// output or the files: a digit anywhere reads as before (" +0x1" is record
// mode), and without pauses the run is as it would be with them.
TEST_F(Site, OptionsPaceTheRunAndLeaveOutputAndFilesAsTheyAre) {
  workspace("login," + page("login", "hello\n", "hello again\n") + "\nhome," +
            page("home", "home page") + "\n");
  Result rec = quenda::test::quenda({"--pauses=none", "--", "tests.txt", " +0x1"}, dir_.path());
  ASSERT_EQ(rec.exitCode, 0) << rec.err;
  EXPECT_EQ(lines(rec.out), (Lines{"Start of testing", "Running Test", "Test recorded: login",
                                   "Running Test", "Test recorded: home", "Running Test"}));
  EXPECT_EQ(rec.err, "");

  Result p = playWith({"--pauses=0", "--progress", "tests.txt", "1x", "3", "7"});
  ASSERT_EQ(p.exitCode, 0) << p.err;
  EXPECT_EQ(lines(p.out),
            (Lines{"Start of testing", "Running Test", "Running Test", "Running Test"}));
  EXPECT_EQ(file("TestResults.txt"), "tests.txtlogin,  Failed,hello again\n"
                                     "tests.txtlogin,  Failed,hello again\n"
                                     "tests.txtlogin,  Failed,hello again\n");
  EXPECT_EQ(withoutDurations(lines(file("PerformanceMetrics-7.txt"))),
            (Lines{"tests.txtlogin ,1 - ", "tests.txtlogin ,2 - ", "tests.txtlogin ,3 - ",
                   "tests.txthome ,1 - ", "tests.txthome ,2 - ", "tests.txthome ,3 - "}));
  // The progress line, rewritten in place for every replay and cleared at
  // the end.
  EXPECT_NE(p.err.find("\rquenda: test 1/2 login, replay 1/3, 0s of pauses left"),
            std::string::npos)
      << p.err;
  EXPECT_NE(p.err.find("\rquenda: test 2/2 home, replay 3/3"), std::string::npos) << p.err;
  EXPECT_EQ(p.err.find('\n'), std::string::npos) << p.err;
  EXPECT_TRUE(p.err.ends_with(" \r")) << p.err;

  // Quiet wins over a terminal, and without a terminal nothing is shown.
  Result quiet = quenda::test::quenda({"--pauses=none", "tests.txt", "1", "1"}, dir_.path());
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.err, "");
}

// One test recorded with one reply and replayed with another.
struct ChangedReply {
  const char* what;
  std::string recorded, played;
  Lines results;  // after the "tests.txtpage,  Failed," of each line
};

void PrintTo(const ChangedReply& c, std::ostream* os) { *os << c.what; }

class ChangedReplies : public Site, public testing::WithParamInterface<ChangedReply> {};

TEST_P(ChangedReplies, GiveOneResultsLinePerDifferingLine) {
  const ChangedReply& c = GetParam();
  workspace("page," + page("page", c.recorded, c.played) + "\n");
  ASSERT_EQ(record().exitCode, 0);
  Result p = play("1");
  ASSERT_EQ(p.exitCode, 0) << p.err;
  Lines expected;
  for (const std::string& line : c.results) expected.push_back("tests.txtpage,  Failed," + line);
  EXPECT_EQ(lines(file("TestResults.txt")), expected);
  EXPECT_EQ(file("tests.txtpage-act.txt"), c.played + "\n");
  EXPECT_EQ(withoutDurations(lines(file("PerformanceMetrics-7.txt"))),
            Lines{"tests.txtpage ,1 - "});
}

INSTANTIATE_TEST_SUITE_P(
    E2e, ChangedReplies,
    testing::Values(ChangedReply{"changed", "Hello\nWorld\n", "Hello\nWelcome\n", {"Welcome"}},
                    ChangedReply{"truncated", "a\nb\nc", "a", {"", ""}},
                    ChangedReply{"truncated at an empty line", "a\n\nb", "a", {""}},
                    ChangedReply{"longer", "a", "a\nb\n\nc", {"b", "c"}},
                    ChangedReply{"CRLF against LF", "a\nb\n", "a\r\nb\r\n", {"a\r", "b\r"}},
                    ChangedReply{"CRLF unchanged", "a\r\nb\r\n", "a\r\nb\r\n", {}},
                    ChangedReply{"binary with zero bytes",
                                 std::string("\0\x01\n\xff\0", 5),
                                 std::string("\0\x01\n\xff\0", 5),
                                 {}},
                    ChangedReply{"zero byte changed",
                                 std::string("x\0y", 3),
                                 std::string("x\0z", 3),
                                 {std::string("x\0z", 3)}}),
    [](const testing::TestParamInfo<ChangedReply>& param) {
      std::string name;
      for (const char* p = param.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST_F(Site, ReplyIsStoredByteExactAndCutToItsCapacity) {
  std::string binary("PNG\0\r\n\x1a\n\0\0end", 13);
  std::string big(600000, 'x');
  for (size_t i = 0; i < big.size(); i += 100) big[i] = '\n';
  workspace("bin," + page("bin", binary) + "\nbig," + page("big", big) + "\n");
  Result r = record();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(file("tests.txtbin-exp.txt"), binary + "\n");
  EXPECT_EQ(file("tests.txtbig-exp.txt"), big.substr(0, 499999) + "\n");
}

TEST_F(Site, WorkspaceWithADirectoryPartKeepsTheReplyFilesBesideIt) {
  std::filesystem::create_directory(dir_ / "suite");
  workspace("login," + page("login", "old", "new") + "\n", "suite/tests.txt");
  ASSERT_EQ(record("suite/tests.txt").exitCode, 0);
  EXPECT_EQ(file("suite/tests.txtlogin-exp.txt"), "old\n");
  ASSERT_EQ(play("1", "suite/tests.txt").exitCode, 0);
  EXPECT_EQ(file("suite/tests.txtlogin-act.txt"), "new\n");
  EXPECT_EQ(file("TestResults.txt"), "suite/tests.txtlogin,  Failed,new\n");
  EXPECT_EQ(withoutDurations(lines(file("PerformanceMetrics-7.txt"))),
            Lines{"suite/tests.txtlogin ,1 - "});
}

TEST_F(Site, UnwritableReplyLocationEndsEitherRun) {
  workspace("nodir/login," + page("login", "hello") + "\n");
  for (bool playing : {false, true}) {
    Result r = playing ? play("1") : record();
    EXPECT_EQ(r.exitCode, 1) << playing;
    EXPECT_EQ(lines(r.err).at(0), "Oops cant open file for writing?!") << r.err;
    EXPECT_NE(r.err.find("tests.txtnodir/login-"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Test recorded"), std::string::npos) << r.out;
  }
  EXPECT_EQ(file("TestResults.txt"), "");
}

TEST_F(Site, FailedWritesOfTheReportFilesEndTheRun) {
  if (!quenda::test::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  workspace("page," + page("page", "recorded", "played") + "\n");
  ASSERT_EQ(record().exitCode, 0);
  for (const char* report : {"TestResults.txt", "PerformanceMetrics-7.txt"}) {
    std::filesystem::remove(dir_ / "TestResults.txt");
    std::filesystem::remove(dir_ / "PerformanceMetrics-7.txt");
    std::filesystem::create_symlink("/dev/full", dir_ / report);
    Result r = play("1");
    EXPECT_EQ(r.exitCode, 1) << report;
    EXPECT_EQ(lines(r.err).at(0), "Oops cant open file for writing?!") << report << r.err;
    EXPECT_NE(r.err.find(report), std::string::npos) << r.err;
  }
}

TEST_F(Site, RequestErrorOnTheThirdTestEndsTheRunAfterTwo) {
  quenda::test::RefusedPort port;
  std::string refused = "http://user:secret@127.0.0.1:" + std::to_string(port.port()) + "/c";
  workspace("a," + page("a", "A") + "\nb," + page("b", "B") + "\nc," + refused + "\nd," +
            page("d", "D") + "\n");
  quenda::test::writeFile(dir_ / "tests.txtc-exp.txt", "kept\n");
  Result r = record();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(lines(r.out), (Lines{"Start of testing", "Running Test", "Test recorded: a",
                                 "Running Test", "Test recorded: b", "Running Test"}));
  Lines err = lines(r.err);
  ASSERT_EQ(err.size(), 2u) << r.err;
  EXPECT_EQ(err[0], "UNKNOWN ERROR!");
  EXPECT_NE(err[1].find("'c'"), std::string::npos) << err[1];
  EXPECT_NE(err[1].find("Error:- InternetOpenUrl()"), std::string::npos) << err[1];
  // libcurl's reason, which the fetch kept, and what to look at.
  EXPECT_NE(err[1].find("Couldn't connect to server; check the test's URL"), std::string::npos)
      << err[1];
  EXPECT_EQ(err[1].find("secret"), std::string::npos) << err[1];
  EXPECT_EQ(file("tests.txtc-exp.txt"), "kept\n");
  EXPECT_FALSE(quenda::test::fileExists(dir_ / "tests.txtd-exp.txt"));
}

TEST_F(Site, ConnectionDroppedMidBodyIsNoResponse) {
  workspace("drop," + server_.url("/drop") + "\n");
  quenda::test::writeFile(dir_ / "tests.txtdrop-exp.txt", "kept\n");
  Result r = record();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(lines(r.out).back(), "No response from server");
  EXPECT_NE(r.err.find("'drop'"), std::string::npos) << r.err;
  // libcurl's reason follows, as the fetch kept it.
  EXPECT_NE(r.err.find("the reply could not be read: "), std::string::npos) << r.err;
  EXPECT_EQ(file("tests.txtdrop-exp.txt"), "kept\n");
}

// A comment line, a blank line and a line without a comma are named on
// standard error as the run starts; the run reads them as ever.
TEST(CommandLine, LinesThatReadOtherwiseThanTheyLookAreNamedAtTheStart) {
  quenda::test::TempDir dir;
  quenda::test::writeFile(dir / "tests.txt",
                          "# main pages\nlogin,http://127.0.0.1:1/\n\nhome,http://127.0.0.1:1/\n");
  Result r = quenda::test::quenda({"--pauses=none", "tests.txt", "2"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(lines(r.out), (Lines{"Start of testing", "Running Test", "Running Test",
                                 "Running Test"}));
  EXPECT_EQ(lines(r.err),
            (Lines{"quenda: tests.txt:1: the line begins with \"#\", which is no comment here: "
                   "it is part of the test name \"# main pages\\nlogin\"",
                   "quenda: tests.txt:3: a blank line is not skipped: its line end begins the "
                   "test name \"\\nhome\""}));
}
