// The fault table: every way a fetch or a write can fail, on the built
// program, each with its message, its exit code and no report line lost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "platform/internet.h"
#include "runfiles/metrics_file.h"
#include "runfiles/replay_records.h"
#include "runfiles/reply_head.h"
#include "runner/driver.h"
#include "tests/e2e.h"
#include "tests/peers.h"

using quenda::test::lines;
using quenda::test::Result;
using Lines = std::vector<std::string>;

namespace {

// A site with a page for every kind of fault; its stalls last until the
// server stops.
class FaultySite {
 public:
  FaultySite() {
    auto& http = server.http();
    http.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("fine\n", "text/plain");
    });
    http.Get("/404", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such page\n", "text/plain");
    });
    http.Get("/500", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("it broke\n", "text/plain");
    });
    http.Get("/loop",
             [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    http.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/passwd");
    });
    http.Get("/stall-head", [this](const httplib::Request&, httplib::Response& res) {
      server.stallUntilStopped();
      res.set_content("late\n", "text/plain");
    });
    http.Get("/stall-body", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "text/plain",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0) {
                                   server.stallUntilStopped();
                                   return false;
                                 }
                                 sink.write(std::string(100, 'x').data(), 100);
                                 return true;
                               });
    });
    http.Get("/drop",
             [](const httplib::Request&, httplib::Response& res) { quenda::test::serveDroppedReply(res); });
    http.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(20000, 'b'), "text/plain");
    });
    http.Get("/lines", [](const httplib::Request&, httplib::Response& res) {
      std::string body;
      for (int i = 1; i <= 3000; ++i) body += "line " + std::to_string(i) + "\n";
      res.set_content(body, "text/plain");
    });
    // One header line over libcurl's 100 KB limit.
    http.Get("/big-header", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Big", std::string(200000, 'h'));
      res.set_content("small body\n", "text/plain");
    });
    server.start();
  }

  std::string url(const std::string& path) { return server.url(path); }

  quenda::test::Server server;
};

struct Fault {
  const char* what;
  std::string path;  // on the site; or a whole URL when it has a scheme
  int exitCode;
  std::string firstErrorLine;  // "" for none
  std::string stored;          // the expected-reply file afterwards
  std::string lastOutLine = "Running Test";
  std::string reason = "";  // what the line naming the test must say, if anything
  std::string hidden = "";  // what standard error must not show
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.what; }

class FetchFaults : public testing::TestWithParam<Fault> {};

}  // namespace

TEST_P(FetchFaults, EndTheRecordingWithTheirMessageAndCode) {
  const Fault& f = GetParam();
  FaultySite site;
  quenda::test::TempDir dir;
  std::string url = f.path.find("://") != std::string::npos ? f.path : site.url(f.path);
  quenda::test::RefusedPort refused;
  for (auto [mark, port] : {std::pair<std::string, int>{"PORT", site.server.port()},
                            std::pair<std::string, int>{"REFUSED", refused.port()}})
    if (size_t at = url.find(mark); at != std::string::npos)
      url.replace(at, mark.size(), std::to_string(port));
  quenda::test::writeFile(dir / "tests.txt", "page," + url + "\nafter," + site.url("/ok") + "\n");
  quenda::test::writeFile(dir / "tests.txtpage-exp.txt", "earlier\n");
  Result r = quenda::test::quenda({"tests.txt", "0"}, dir.path());
  EXPECT_EQ(r.exitCode, f.exitCode) << r.err;
  EXPECT_EQ(lines(r.out).back(), f.lastOutLine) << r.out;
  Lines err = lines(r.err);
  if (f.exitCode == 0) {
    // A recording whose status is not 2xx or 3xx is named at once.
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("test 'page' ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("was recorded with the status " + f.path.substr(1)), std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("Test recorded: after"), std::string::npos) << "the run goes on";
  } else {
    ASSERT_EQ(err.size(), f.firstErrorLine.empty() ? 1u : 2u) << r.err;
    if (!f.firstErrorLine.empty()) {
      EXPECT_EQ(err[0], f.firstErrorLine);
    }
    EXPECT_NE(err.back().find("'page'"), std::string::npos) << "names the test: " << err.back();
    EXPECT_NE(err.back().find(f.reason), std::string::npos) << err.back();
    if (!f.hidden.empty()) {
      EXPECT_EQ(r.err.find(f.hidden), std::string::npos) << r.err;
    }
    EXPECT_FALSE(quenda::test::fileExists(dir / "tests.txtafter-exp.txt")) << "no later test runs";
  }
  EXPECT_EQ(quenda::test::readFile(dir / "tests.txtpage-exp.txt"), f.stored);
  EXPECT_EQ(quenda::test::readFile(dir / "TestResults.txt"), "");
}

// In whole URLs "PORT" stands for the site's port, "REFUSED" for a port that
// refuses connections.
INSTANTIATE_TEST_SUITE_P(
    Faults, FetchFaults,
    testing::Values(
        Fault{"refused_port", "http://127.0.0.1:REFUSED/x", 1, "UNKNOWN ERROR!", "earlier\n"},
        Fault{"unknown_host", "http://quenda-fault-test.invalid/", 1, "UNKNOWN ERROR!",
              "earlier\n"},
        Fault{"tls_to_plain_port", "https://127.0.0.1:PORT/ok", 1, "UNKNOWN ERROR!", "earlier\n"},
        Fault{"redirect_loop", "/loop", 1, "UNKNOWN ERROR!", "earlier\n"},
        Fault{"redirect_to_file", "/to-file", 1, "UNKNOWN ERROR!", "earlier\n"},
        Fault{"unsupported_scheme", "ftp://127.0.0.1:PORT/ok", 1, "UNKNOWN ERROR!", "earlier\n"},
        Fault{"status_404_is_a_reply", "/404", 0, "", "no such page\n\n"},
        Fault{"status_500_is_a_reply", "/500", 0, "", "it broke\n\n"},
        Fault{"dropped_mid_body", "/drop", 1, "", "earlier\n", "No response from server"},
        // Refused before any name is looked up; libcurl would look up "ok".
        Fault{"empty_host", "http:///ok", 1, "UNKNOWN ERROR!", "earlier\n", "Running Test",
              "The URL is malformed: it has no host name."},
        // The request sends the space as %20: it is part of the password.
        Fault{"password_with_a_space", "http://bob:pw Secret@127.0.0.1:REFUSED/x", 1,
              "UNKNOWN ERROR!", "earlier\n", "Running Test", "http://***@127.0.0.1:", "Secret"},
        Fault{"password_with_a_question_mark", "http://bob:pw?Secret@127.0.0.1:PORT/ok", 1,
              "UNKNOWN ERROR!", "earlier\n", "Running Test", "http://***@127.0.0.1:", "Secret"},
        Fault{"headers_too_large", "/big-header", 1, "UNKNOWN ERROR!", "earlier\n",
              "Running Test", "The reply's headers are too large", "Out of memory"}),
    [](const testing::TestParamInfo<Fault>& param) { return std::string(param.param.what); });

TEST(WriteFaults, AReplyFileThatCannotBeWrittenWholeKeepsTheEarlierOne) {
  FaultySite site;
  quenda::test::TempDir dir;
  quenda::test::writeFile(dir / "tests.txt", "big," + site.url("/big") + "\n");
  quenda::test::writeFile(dir / "tests.txtbig-exp.txt", "earlier\n");
  for (const char* mode : {"0", "1"}) {
    // Room for the small files but not for the 20,000-byte reply: a full disk.
    Result r = quenda::test::quenda({"tests.txt", mode, "1"}, dir.path(), quenda::test::Limits{4096});
    EXPECT_EQ(r.exitCode, 1) << mode;
    Lines err = lines(r.err);
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_EQ(err[0], "Oops cant open file for writing?!");
    EXPECT_NE(err[1].find(mode[0] == '0' ? "tests.txtbig-exp.txt" : "tests.txtbig-act.txt"),
              std::string::npos)
        << err[1];
    EXPECT_EQ(quenda::test::readFile(dir / "tests.txtbig-exp.txt"), "earlier\n");
    EXPECT_FALSE(quenda::test::fileExists(dir / "tests.txtbig-act.txt"));
    Lines left = quenda::test::listDirectory(dir.path());
    for (const std::string& name : left) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

TEST(WriteFaults, AReplyLocationThatIsNotADirectory) {
  FaultySite site;
  quenda::test::TempDir dir;
  quenda::test::writeFile(dir / "tests.txt", "x/page," + site.url("/ok") + "\n");
  quenda::test::writeFile(dir / "tests.txtx", "a plain file where a directory should be\n");
  Result r = quenda::test::quenda({"tests.txt", "0"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(lines(r.err).at(0), "Oops cant open file for writing?!");
  EXPECT_NE(r.err.find("Not a directory"), std::string::npos) << r.err;
}

TEST(WriteFaults, AReadOnlyExpectedReplyIsNotRecordedOver) {
  FaultySite site;
  quenda::test::TempDir dir;
  quenda::test::writeFile(dir / "tests.txt",
                          "page," + site.url("/ok") + "\nafter," + site.url("/ok") + "\n");
  quenda::test::writeFile(dir / "tests.txtpage-exp.txt", "protected\n");
  std::filesystem::permissions(dir / "tests.txtpage-exp.txt", std::filesystem::perms(0444));
  Result r = quenda::test::quenda({"tests.txt", "0"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  Lines err = lines(r.err);
  ASSERT_EQ(err.size(), 2u) << r.err;
  EXPECT_EQ(err[0], "Oops cant open file for writing?!");
  EXPECT_NE(err[1].find("'tests.txtpage-exp.txt': Permission denied"), std::string::npos)
      << err[1];
  EXPECT_EQ(quenda::test::readFile(dir / "tests.txtpage-exp.txt"), "protected\n");
  EXPECT_EQ(std::filesystem::status(dir / "tests.txtpage-exp.txt").permissions(),
            std::filesystem::perms(0444));
  EXPECT_EQ(r.out.find("Test recorded"), std::string::npos) << r.out;
  EXPECT_FALSE(quenda::test::fileExists(dir / "tests.txtafter-exp.txt"));
}

// Record runs included: a results file that cannot be emptied or created is
// not left with the lines of an earlier run under a run that went through.
TEST(WriteFaults, AResultsFileThatCannotBeCreatedEndsEitherRun) {
  FaultySite site;
  for (const char* mode : {"0", "1"}) {
    quenda::test::TempDir dir;
    quenda::test::writeFile(dir / "tests.txt", "page," + site.url("/ok") + "\n");
    std::filesystem::create_directory(dir / "TestResults.txt");
    Result r = quenda::test::quenda({"tests.txt", mode, "1"}, dir.path());
    EXPECT_EQ(r.exitCode, 1) << mode;
    Lines err = lines(r.err);
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_EQ(err[0], "Oops cant open file for writing?!");
    EXPECT_NE(err[1].find("'TestResults.txt': Is a directory"), std::string::npos) << err[1];
    EXPECT_EQ(r.out.find("Test recorded"), std::string::npos) << r.out;
  }
}

// A stall needs the layer's time-outs shortened, which only code inside the
// process can do: these cases run the driver in this process.
class Stalls : public testing::Test {
 protected:
  void SetUp() override {
    quenda::platform::setInternetTimeoutsForTesting(2000, 1);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    quenda::platform::setInternetTimeoutsForTesting(0, 0);
  }
  Result record(const std::string& url) {
    quenda::test::writeFile(dir_ / "tests.txt", "page," + url + "\n");
    const char* argv[] = {"quenda", "tests.txt", "0", nullptr};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Result r;
    r.exitCode = quenda::runQuenda(3, const_cast<char**>(argv));
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
  }

  FaultySite site_;
  quenda::test::TempDir dir_;
  std::filesystem::path previous_;
};

TEST_F(Stalls, BeforeTheHeadersIsARequestError) {
  Result r = record(site_.url("/stall-head"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(lines(r.err).at(0), "UNKNOWN ERROR!") << r.err;
  EXPECT_NE(r.err.find("'page'"), std::string::npos) << r.err;
}

TEST_F(Stalls, MidBodyIsNoResponse) {
  Result r = record(site_.url("/stall-body"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(lines(r.out).back(), "No response from server") << r.out;
  EXPECT_NE(r.err.find("'page'"), std::string::npos) << r.err;
  EXPECT_FALSE(quenda::test::fileExists(dir_ / "tests.txtpage-exp.txt"));
}

TEST_F(Stalls, AConnectThatHangsIsARequestErrorNamingTheTimeOut) {
  quenda::test::HangingPort hanging;
  Result r = record("http://127.0.0.1:" + std::to_string(hanging.port()) + "/page");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(lines(r.err).at(0), "UNKNOWN ERROR!") << r.err;
  EXPECT_NE(r.err.find("'page'"), std::string::npos) << r.err;
  // The connect time-out, not the stall time-out, which is shorter here.
  EXPECT_NE(r.err.find("Failed to connect to 127.0.0.1 port " + std::to_string(hanging.port())),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Timeout was reached"), std::string::npos) << r.err;
}

// Faults of the run's own files and streams: each ends the run with exit
// code 1 and a line naming what failed, where it used to pass unnoticed.
class ReportedFaults : public testing::Test {
 protected:
  void SetUp() override {
    quenda::test::writeFile(dir_ / "tests.txt", "page," + site_.url("/ok") + "\n");
  }
  Result quenda(const std::vector<std::string>& args) {
    return quenda::test::quenda(args, dir_.path());
  }

  FaultySite site_;
  quenda::test::TempDir dir_;
};

// An append-only metrics file cannot be emptied: its earlier lines would
// pass as this run's.
TEST_F(ReportedFaults, AMetricsFileThatCannotBeEmptiedEndsThePlayRun) {
  ASSERT_EQ(quenda({"--pauses=none", "tests.txt", "0"}).exitCode, 0);
  std::string metrics = dir_ / "PerformanceMetrics-7.txt";
  quenda::test::writeFile(metrics, "tests.txtpage ,1 - 5000\n");
  if (std::system(("chattr +a '" + metrics + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "chattr +a is refused here (not root, or a file system without it)";
  Result r = quenda({"--pauses=none", "tests.txt", "1", "1", "7"});
  std::system(("chattr -a '" + metrics + "'").c_str());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  Lines err = lines(r.err);
  ASSERT_EQ(err.size(), 2u) << r.err;
  EXPECT_EQ(err[0], "Oops cant open file for writing?!");
  EXPECT_NE(err[1].find("'PerformanceMetrics-7.txt': Operation not permitted"), std::string::npos)
      << err[1];
  EXPECT_EQ(quenda::test::readFile(metrics), "tests.txtpage ,1 - 5000\n");
}

// A missing expected reply compares as empty, as a test never recorded
// does; one that is there but cannot be read is an error.
TEST_F(ReportedFaults, AnExpectedReplyThatCannotBeReadEndsThePlayRun) {
  std::filesystem::create_directory(dir_ / "tests.txtpage-exp.txt");
  Result r = quenda({"--pauses=none", "tests.txt", "1", "1", "7"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("cannot read 'tests.txtpage-exp.txt': Is a directory"), std::string::npos)
      << r.err;
  EXPECT_EQ(quenda::test::readFile(dir_ / "TestResults.txt"), "");

  std::filesystem::remove(dir_ / "tests.txtpage-exp.txt");
  Result missing = quenda({"--pauses=none", "tests.txt", "1", "1", "7"});
  EXPECT_EQ(missing.exitCode, 0) << missing.err;
  EXPECT_EQ(quenda::test::readFile(dir_ / "TestResults.txt"), "tests.txtpage,  Failed,fine\n");
}

TEST_F(ReportedFaults, AFailedWriteToStandardOutputEndsTheRun) {
  if (!quenda::test::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (std::string args : {"--pauses=none tests.txt 0", "--pauses=none tests.txt 1 1",
                           "--help", "--version"}) {
    Result r = quenda::test::run("/bin/sh", {"-c", "exec \"$0\" " + args + " >/dev/full",
                                             QUENDA_BINARY},
                                 dir_.path());
    EXPECT_EQ(r.exitCode, 1) << args << ": " << r.err;
    EXPECT_NE(r.err.find("cannot write to standard output"), std::string::npos) << r.err;
  }
}

// A recording reaches the disk before it takes the earlier one's place, and
// its directory entry after; an actual reply, rewritten at every replay
// inside the timed span, is not synced.
TEST_F(ReportedFaults, ARecordingIsSyncedBeforeAndAfterItReplacesTheEarlierOne) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0)
    QUENDA_PEER_MISSING() << "no strace (Debian package strace)";
  quenda::test::writeFile(dir_ / "tests.txtpage-exp.txt", "earlier\n");
  for (const char* mode : {"0", "1"}) {
    Result r = quenda::test::run(
        "/bin/sh",
        // LeakSanitizer cannot work under ptrace.
        {"-c", "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
               "exec strace -f -qq -s 256 -o trace -e trace=fsync,renameat2,rename \"$0\" "
               "--pauses=none tests.txt " + std::string(mode) + " 1",
         QUENDA_BINARY},
        dir_.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Each call, and the reply or head file that a rename puts in place.
    Lines calls;
    for (const std::string& line : lines(quenda::test::readFile(dir_ / "trace"))) {
      std::string call = line.substr(line.find_first_not_of("0123456789 "));
      calls.push_back(call.substr(0, call.find('(')));
      if (calls.back().starts_with("rename")) {
        size_t name = call.find("tests.txtpage-");
        calls.back() += name == std::string::npos
                            ? call
                            : " " + call.substr(name, call.find('"', name) - name);
      }
    }
    if (mode[0] == '0')
      EXPECT_EQ(calls, (Lines{"fsync", "renameat2 tests.txtpage-exp.txt", "fsync", "fsync",
                              "rename tests.txtpage-exp.head", "fsync"}));
    else
      EXPECT_EQ(calls, (Lines{"rename tests.txtpage-act.txt", "rename tests.txtpage-act.head"}));
  }
}

namespace {

bool haveStrace() { return std::system("command -v strace >/dev/null 2>&1") == 0; }

// The built quenda in `dir` under strace with `traceOptions`, its own
// arguments `args`; strace ends as the program does (exit code or signal).
Result underStrace(const std::string& dir, const std::string& traceOptions,
                   const std::string& args) {
  return quenda::test::run(
      "/bin/sh",
      // LeakSanitizer cannot work under ptrace.
      {"-c", "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 exec strace -f -qq " +
                 traceOptions + " \"$0\" " + args,
       QUENDA_BINARY},
      dir);
}

}  // namespace

// A stop by SIGINT, SIGTERM or SIGHUP just as the metrics line of a replay
// goes out (strace delivers the signal at that write, which still completes):
// every metrics line that the stop kept has its replay's record, with the
// span that the report takes the microseconds from.
TEST_F(ReportedFaults, AStopKeepsTheRecordOfEveryReplayWhoseMetricsLineItKept) {
  if (!haveStrace()) QUENDA_PEER_MISSING() << "no strace (Debian package strace)";
  quenda::test::writeFile(dir_ / "tests.txt",
                          "page," + site_.url("/ok") + "\nbig," + site_.url("/big") + "\n");
  ASSERT_EQ(quenda({"--pauses=none", "tests.txt", "0"}).exitCode, 0);
  const std::string metricsFile = std::filesystem::absolute(dir_ / "PerformanceMetrics-1.txt");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;  // the run would go on, as it should
    for (int at = 1; at <= 4; ++at) {
      SCOPED_TRACE(std::string(strsignal(signal)) + " at metrics line " + std::to_string(at));
      Result r = underStrace(dir_.path(),
                             "-o /dev/null -P '" + metricsFile + "' -e trace=write -e inject=write:signal=" +
                                 std::to_string(signal) + ":when=" + std::to_string(at),
                             "--pauses=none tests.txt 1 2");
      EXPECT_EQ(r.exitCode, 128 + signal) << r.err;
      std::vector<std::string> problems;
      std::vector<quenda::MetricsEntry> kept = quenda::readMetrics(
          quenda::test::readFile(metricsFile), "PerformanceMetrics-1.txt", problems);
      std::vector<quenda::ReplayRecord> records = quenda::readReplayRecords(
          quenda::test::readFile(dir_ / "Replays-1.jsonl"), "Replays-1.jsonl", problems);
      EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
      EXPECT_EQ(kept.size(), static_cast<size_t>(at)) << "the line at the signal is kept";
      for (const quenda::MetricsEntry& entry : kept) {
        bool found = std::any_of(records.begin(), records.end(), [&](const auto& record) {
          return !record.record && record.workspace + record.test == entry.key &&
                 record.iteration == entry.iteration && record.spanMicros.has_value();
        });
        EXPECT_TRUE(found) << entry.key << " ," << entry.iteration << " has no record";
      }
    }
  }
}

// A reply whose every line changed: its results lines go out whole, together,
// in one write per replay (each replay's lines before its metrics line), where
// each line was a write of its own.
TEST_F(ReportedFaults, TheResultsLinesOfAReplayGoOutTogether) {
  if (!haveStrace()) QUENDA_PEER_MISSING() << "no strace (Debian package strace)";
  quenda::test::writeFile(dir_ / "tests.txt", "lines," + site_.url("/lines") + "\n");
  quenda::test::writeFile(dir_ / "tests.txtlines-exp.txt", "another reply\n");
  const std::string results = std::filesystem::absolute(dir_ / "TestResults.txt");
  const std::string metrics = std::filesystem::absolute(dir_ / "PerformanceMetrics-1.txt");
  Result r = underStrace(dir_.path(),
                         "-o trace -P '" + results + "' -P '" + metrics + "' -e trace=write",
                         "--pauses=none tests.txt 1 2");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string expected;
  for (int i = 1; i <= 3000; ++i) expected += "tests.txtlines,  Failed,line " + std::to_string(i) + "\n";
  EXPECT_EQ(quenda::test::readFile(results), expected + expected);
  // Which file each write went to, in order: R for results, M for metrics.
  std::string writes;
  for (const std::string& line : lines(quenda::test::readFile(dir_ / "trace")))
    if (line.find("write(") != std::string::npos)
      writes += line.find("tests.txtlines ,") != std::string::npos ? 'M' : 'R';
  EXPECT_EQ(writes, "RMRM");
}

// The fault table of the run's own system calls: strace makes the k-th call
// of one kind fail, or delivers SIGTERM at it, for every k that a clean run
// makes, in a record and in a play run. Each fault must hold the files: a
// run that ends with 0 wrote every file whole and right, a run that fails or
// is stopped leaves every reply file as it was or whole and new, and every
// line of the run files whole; a stopped run keeps the record of every
// replay whose metrics line it kept; what a failed run leaves behind under a
// temporary name the next run removes.
namespace {

struct Injected {
  const char* mode;     // "record" or "play"
  const char* syscall;  // the call made to fail
  const char* error;    // with this errno, or a signal's name: delivered at the call
};

void PrintTo(const Injected& i, std::ostream* os) {
  *os << i.mode << "_" << i.syscall << "_" << i.error;
}

class InjectedFaults : public testing::TestWithParam<Injected> {
 protected:
  bool record() const { return std::string(GetParam().mode) == "record"; }
  std::string args() const {
    return record() ? "--pauses=none tests.txt 0" : "--pauses=none tests.txt 1 2";
  }

  // A directory as the run finds it: the workspace, an earlier recording of
  // "page", and for a play run the recordings of all three tests, "changed"
  // recorded otherwise than it now answers.
  void prepare(const std::string& dir) {
    quenda::test::writeFile(dir + "/tests.txt", "page," + site_.url("/ok") + "\nbig," +
                                                    site_.url("/big") + "\nchanged," +
                                                    site_.url("/ok") + "\n");
    if (record()) {
      quenda::test::writeFile(dir + "/tests.txtpage-exp.txt", "earlier\n");
    } else {
      quenda::test::writeFile(dir + "/tests.txtpage-exp.txt", kPage);
      quenda::test::writeFile(dir + "/tests.txtbig-exp.txt", big());
      quenda::test::writeFile(dir + "/tests.txtchanged-exp.txt", "old\n");
    }
  }

  static std::string big() { return std::string(20000, 'b') + "\n"; }

  // Why the files of `dir` after a run that ended with `code` do not hold,
  // or "" when they do.
  std::string whyNotHeld(const std::string& dir, int code) {
    using quenda::test::fileExists;
    using quenda::test::readFile;
    std::vector<std::string> problems;
    const auto reply = [&](const std::string& name, const std::string& whole,
                           const std::string& before) -> std::string {
      const std::string path = dir + "/" + name;
      if (!fileExists(path)) return code == 0 || !before.empty() ? name + " is missing" : "";
      const std::string bytes = readFile(path);
      if (bytes == whole || (code != 0 && bytes == before && !before.empty())) return "";
      return name + " holds " + std::to_string(bytes.size()) + " bytes of neither reply";
    };
    std::vector<std::string> why;
    for (const std::string& w : record()
                                    ? std::vector<std::string>{reply("tests.txtpage-exp.txt", kPage,
                                                                     "earlier\n"),
                                                               reply("tests.txtbig-exp.txt", big(), ""),
                                                               reply("tests.txtchanged-exp.txt", kPage, "")}
                                    : std::vector<std::string>{reply("tests.txtpage-act.txt", kPage, ""),
                                                               reply("tests.txtbig-act.txt", big(), ""),
                                                               reply("tests.txtchanged-act.txt", kPage, ""),
                                                               reply("tests.txtpage-exp.txt", kPage, kPage)})
      if (!w.empty()) why.push_back(w);
    // Every line of the run files whole.
    const std::string metricsText = fileExists(dir + "/PerformanceMetrics-1.txt")
                                        ? readFile(dir + "/PerformanceMetrics-1.txt")
                                        : "";
    const std::string recordsText =
        fileExists(dir + "/Replays-1.jsonl") ? readFile(dir + "/Replays-1.jsonl") : "";
    std::vector<quenda::MetricsEntry> metrics =
        quenda::readMetrics(metricsText, "PerformanceMetrics-1.txt", problems);
    std::vector<quenda::ReplayRecord> records =
        quenda::readReplayRecords(recordsText, "Replays-1.jsonl", problems);
    const std::string results =
        fileExists(dir + "/TestResults.txt") ? readFile(dir + "/TestResults.txt") : "";
    for (const std::string& line : lines(results))
      if (line != "tests.txtchanged,  Failed,fine") problems.push_back("results line '" + line + "'");
    if (!results.empty() && results.back() != '\n') problems.push_back("a cut results line");
    for (const std::string& p : problems) why.push_back(p);
    if (code == 128 + SIGTERM) {
      for (const quenda::MetricsEntry& entry : metrics)
        if (std::none_of(records.begin(), records.end(), [&](const quenda::ReplayRecord& record) {
              return !record.record && record.workspace + record.test == entry.key &&
                     record.iteration == entry.iteration && record.spanMicros.has_value();
            }))
          why.push_back(std::string(entry.key) + " ," + std::to_string(entry.iteration) + " has no record");
    }
    if (code == 0) {
      const size_t fetches = record() ? 3 : 6;
      if (!record() && metrics.size() != fetches) why.push_back("metrics lines missing");
      if (records.size() != fetches) why.push_back("records missing");
      if (results != (record() ? "" : "tests.txtchanged,  Failed,fine\ntests.txtchanged,  Failed,fine\n"))
        why.push_back("results not as a clean run's");
      for (const char* head : {"page", "big", "changed"}) {
        quenda::ReplyHead parsed;
        std::string reason;
        const std::string name = std::string("tests.txt") + head + (record() ? "-exp.head" : "-act.head");
        if (!quenda::readReplyHeadFile(dir + "/" + name, parsed, reason))
          why.push_back(name + ": " + reason);
      }
    }
    std::string joined;
    for (const std::string& w : why) joined += (joined.empty() ? "" : "; ") + w;
    return joined;
  }

  static constexpr const char* kPage = "fine\n\n";
  FaultySite site_;
};

}  // namespace

TEST_P(InjectedFaults, HoldTheRunsFiles) {
  if (!haveStrace()) GTEST_SKIP() << "no strace (Debian package strace)";
  const Injected& fault = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  // Its runtime probes memory through a pipe of its own, and stops the
  // process when such a write fails; the other builds fail our writes.
  if (std::string(fault.syscall) == "write" && !std::string(fault.error).starts_with("SIG"))
    GTEST_SKIP() << "AddressSanitizer's own writes cannot be failed";
#endif
  // How many such calls a clean run makes: each of them fails once.
  quenda::test::TempDir clean;
  prepare(clean.path());
  Result counted = underStrace(clean.path(), std::string("-o calls -e trace=") + fault.syscall, args());
  ASSERT_EQ(counted.exitCode, 0) << counted.err;
  ASSERT_EQ(whyNotHeld(clean.path(), 0), "");
  int calls = 0;
  for (const std::string& line : lines(quenda::test::readFile(clean / "calls")))
    if (line.find(std::string(" ") + fault.syscall + "(") != std::string::npos) ++calls;
  int held = 0;
  for (int k = 1; k <= calls; ++k) {
    quenda::test::TempDir dir;
    prepare(dir.path());
    const bool stop = std::string(fault.error).starts_with("SIG");
    Result r = underStrace(dir.path(),
                           std::string("-o /dev/null -e trace=") + fault.syscall + " -e inject=" +
                               fault.syscall + (stop ? ":signal=" : ":error=") + fault.error +
                               ":when=" + std::to_string(k),
                           args());
    std::string why = r.exitCode == 0 || r.exitCode == 1 || r.exitCode == 127 ||
                              (stop && r.exitCode == 128 + SIGTERM)
                          ? whyNotHeld(dir.path(), r.exitCode)
                          : "ended with " + std::to_string(r.exitCode) + ": " + r.err;
    // The next run in the directory removes what this one left.
    Result next = quenda::test::quenda({"--pauses=none", "tests.txt", record() ? "0" : "1", "1"},
                                       dir.path());
    if (next.exitCode != 0) why += (why.empty() ? "" : "; ") + ("the next run failed: " + next.err);
    for (const std::string& name : quenda::test::listDirectory(dir.path()))
      if (name.starts_with(".quenda-")) why += (why.empty() ? "" : "; ") + name + " stayed";
    EXPECT_EQ(why, "") << fault.syscall << " call " << k << " failing with " << fault.error
                       << ", exit code " << r.exitCode << "\n" << r.err;
    if (why.empty()) ++held;
  }
  std::printf("%s, %s %s %s: %d faults tried, %d held\n", fault.mode, fault.syscall,
              std::string(fault.error).starts_with("SIG") ? "stopped by" : "failing with",
              fault.error, calls, held);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InjectedFaults,
    testing::ValuesIn([] {
      std::vector<Injected> all;
      for (const char* mode : {"record", "play"})
        for (auto [syscall, error] :
             {std::pair{"write", "ENOSPC"}, std::pair{"fsync", "EIO"}, std::pair{"rename", "EIO"},
              std::pair{"renameat2", "EIO"}, std::pair{"openat", "EACCES"},
              std::pair{"ftruncate", "EIO"}, std::pair{"close", "EIO"},
              std::pair{"unlink", "EACCES"}, std::pair{"flock", "ENOLCK"},
              std::pair{"pwrite64", "ENOSPC"}, std::pair{"write", "SIGTERM"},
              std::pair{"pwrite64", "SIGTERM"}})
          all.push_back({mode, syscall, error});
      return all;
    }()),
    [](const testing::TestParamInfo<Injected>& param) {
      return std::string(param.param.mode) + "_" + param.param.syscall +
             (std::string(param.param.error).starts_with("SIG") ? "_stopped" : "");
    });
