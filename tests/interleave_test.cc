// Interleaved runs end to end: the built quenda plays an old and a new site
// as pairs, and quenda-report tests the pairs. Each test runs in a fresh
// temporary directory with --pauses=none; the two sites are real servers on
// 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "runfiles/metrics_file.h"
#include "runfiles/pair_records.h"
#include "runfiles/replay_records.h"
#include "tests/e2e.h"

extern char** environ;

using quenda::test::lines;
using quenda::test::readFile;
using quenda::test::Result;

namespace {

// A server that counts its requests per page and answers each page's text.
class CountingSite {
 public:
  explicit CountingSite(std::string text) : text_(std::move(text)) {
    server_.http().Get(R"(/([a-z]*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++requests_[req.matches[1]];
      res.set_content(text_ + " " + std::string(req.matches[1]) + "\n", "text/plain");
    });
    server_.start();
  }
  std::string url(const std::string& page) { return server_.url("/" + page); }
  int requests(const std::string& page) {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_[page];
  }

 private:
  std::string text_;
  std::mutex mutex_;
  std::map<std::string, int> requests_;
  quenda::test::Server server_;
};

class Interleave : public testing::Test {
 protected:
  Result quenda(const std::vector<std::string>& args) {
    return quenda::test::quenda(args, dir_.path());
  }
  std::string file(const std::string& name) { return readFile(dir_ / name); }
  void write(const std::string& name, const std::string& text) {
    quenda::test::writeFile(dir_ / name, text);
  }

  quenda::test::TempDir dir_;
};

TEST_F(Interleave, PlaysEachTestAsAPairAndWritesBothSidesFiles) {
  CountingSite before("old"), after("new");
  write("old.txt", "home," + before.url("home") + "\nlogin," + before.url("login") + "\ngone," +
                       before.url("gone") + "\n");
  write("new.txt", "login," + after.url("login") + "\nhome," + after.url("home") + "\nadded," +
                       after.url("added") + "\n");
  ASSERT_EQ(quenda({"--pauses=none", "old.txt", "0"}).exitCode, 0);
  ASSERT_EQ(quenda({"--pauses=none", "new.txt", "0"}).exitCode, 0);

  Result run = quenda({"--pauses=none", "--interleave=new.txt", "old.txt", "1", "6", "u"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Standard output as a plain run of the old workspace shows it.
  EXPECT_EQ(run.out, "Start of testing\nRunning Test\nRunning Test\nRunning Test\nRunning Test\n");
  EXPECT_NE(run.err.find("'gone' is in old.txt but not in new.txt: skipped"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("'added' is in new.txt but not in old.txt: skipped"), std::string::npos)
      << run.err;

  // Each side was fetched once when recording and 6 times in the pairs; the
  // tests in one workspace only not at all in play mode.
  for (CountingSite* site : {&before, &after}) {
    EXPECT_EQ(site->requests("home"), 7);
    EXPECT_EQ(site->requests("login"), 7);
  }
  EXPECT_EQ(before.requests("gone"), 1);
  EXPECT_EQ(after.requests("added"), 1);

  // Each side's files are a plain play run's, under its workspace argument.
  std::vector<std::string> problems;
  std::vector<quenda::MetricsEntry> metrics =
      quenda::readMetrics(file("PerformanceMetrics-u.txt"), "metrics", problems);
  EXPECT_TRUE(problems.empty());
  std::map<std::string, int> replays;
  for (const auto& m : metrics) ++replays[std::string(m.key)];
  EXPECT_EQ(replays, (std::map<std::string, int>{{"old.txthome", 6},
                                                 {"old.txtlogin", 6},
                                                 {"new.txthome", 6},
                                                 {"new.txtlogin", 6}}));
  EXPECT_EQ(file("new.txthome-act.txt"), "new home\n\n");
  EXPECT_EQ(file("old.txtlogin-act.txt"), "old login\n\n");
  EXPECT_EQ(file("TestResults.txt"), "") << "each side matches its own recording";

  // The pairs: one per iteration, the two fetches of each next to each
  // other in the metrics file, in the order the record tells.
  std::vector<quenda::PairRecord> pairs =
      quenda::readPairRecords(file("Pairs-u.jsonl"), "pairs", problems);
  EXPECT_TRUE(problems.empty());
  ASSERT_EQ(pairs.size(), 14u);
  int newFirst = 0;
  for (size_t i = 0; i < 12; ++i) {
    const quenda::PairRecord& p = pairs[i];
    EXPECT_EQ(p.kind, quenda::PairRecord::Kind::kPair);
    EXPECT_EQ(p.test, i < 6 ? "home" : "login");
    EXPECT_EQ(p.iteration, static_cast<int64_t>(i % 6 + 1));
    EXPECT_EQ(p.oldWorkspace, "old.txt");
    EXPECT_EQ(p.newWorkspace, "new.txt");
    EXPECT_EQ(p.user, "u");
    EXPECT_EQ(metrics[2 * i].key, (p.newFirst ? "new.txt" : "old.txt") + p.test);
    EXPECT_EQ(metrics[2 * i + 1].key, (p.newFirst ? "old.txt" : "new.txt") + p.test);
    EXPECT_EQ(metrics[2 * i].iteration, p.iteration);
    newFirst += p.newFirst;
  }
  EXPECT_GT(newFirst, 0);
  EXPECT_LT(newFirst, 12);
  EXPECT_EQ(pairs[12].kind, quenda::PairRecord::Kind::kSkipped);
  EXPECT_EQ(pairs[12].test, "gone");
  EXPECT_FALSE(pairs[12].onlyInNew);
  EXPECT_EQ(pairs[13].test, "added");
  EXPECT_TRUE(pairs[13].onlyInNew);

  // Each fetch of either side has its replay record, with its span.
  std::vector<quenda::ReplayRecord> records =
      quenda::readReplayRecords(file("Replays-u.jsonl"), "records", problems);
  EXPECT_TRUE(problems.empty());
  std::map<std::string, int> spans;
  for (const auto& r : records) spans[r.workspace + r.test] += r.spanMicros.has_value();
  EXPECT_EQ(spans, replays);

  // The report finds the pairs by itself; the skipped tests fail the check.
  Result report = quenda::test::run(QUENDA_REPORT_BINARY, {"--check"}, dir_.path());
  EXPECT_EQ(report.exitCode, 1) << report.out << report.err;
  EXPECT_NE(report.out.find("2 tests in one workspace only: old.txtgone, new.txtadded"),
            std::string::npos)
      << report.out;
  EXPECT_NE(report.out.find("12 pairs, timed in microseconds"), std::string::npos) << report.out;
}

TEST_F(Interleave, APlainPlayRunEmptiesAnEarlierRunsPairs) {
  CountingSite before("old"), after("new");
  write("old.txt", "home," + before.url("home") + "\n");
  write("new.txt", "home," + after.url("home") + "\n");
  ASSERT_EQ(quenda({"--pauses=none", "--interleave=new.txt", "old.txt", "1", "2", "u"}).exitCode, 0);
  EXPECT_NE(file("Pairs-u.jsonl"), "");
  ASSERT_EQ(quenda({"--pauses=none", "old.txt", "1", "2", "other"}).exitCode, 0);
  EXPECT_NE(file("Pairs-u.jsonl"), "") << "another user's pairs stay";
  EXPECT_FALSE(quenda::test::fileExists(dir_ / "Pairs-other.jsonl")) << "none made for a plain run";
  ASSERT_EQ(quenda({"--pauses=none", "old.txt", "1", "2", "u"}).exitCode, 0);
  EXPECT_EQ(file("Pairs-u.jsonl"), "");
}

TEST_F(Interleave, AlternateOrderAndTheRunsItRefuses) {
  CountingSite before("old"), after("new");
  write("old.txt", "home," + before.url("home") + "\n");
  write("new.txt", "home," + after.url("home") + "\n");
  Result run =
      quenda({"--pauses=none", "--interleave=new.txt", "--order=alternate", "old.txt", "1", "4"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> problems;
  std::vector<quenda::PairRecord> pairs =
      quenda::readPairRecords(file("Pairs-1.jsonl"), "pairs", problems);
  ASSERT_EQ(pairs.size(), 4u);
  for (const auto& p : pairs) EXPECT_EQ(p.newFirst, p.iteration % 2 == 0);

  struct Refused {
    std::vector<std::string> args;
    const char* says;
  } refused[] = {
      {{"--interleave=new.txt", "old.txt", "0"}, "record each workspace"},
      {{"--interleave=old.txt", "old.txt", "1", "2"}, "both sides would write the same files"},
      {{"--interleave=missing.txt", "old.txt", "1", "2"}, "'missing.txt' (--interleave)"},
  };
  for (const Refused& r : refused) {
    Result result = quenda(r.args);
    EXPECT_EQ(result.exitCode, 1) << testing::PrintToString(r.args);
    EXPECT_NE(result.err.find(r.says), std::string::npos) << result.err;
  }
}

// The demo site as a process of its own, as a user runs it; ended with the
// test.
class DemoServer {
 public:
  DemoServer(const std::string& dir, const std::string& name, int slowMs) {
    std::string portFile = dir + "/" + name + ".port", slow = std::to_string(slowMs);
    std::vector<std::string> args = {QUENDA_DEMO_SERVER, "--port-file", portFile, "--slow-ms",
                                     slow};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;  // its URL line is not the test's output
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 500 && pid_ > 0 && port_.empty(); ++i) {
      if (quenda::test::fileExists(portFile)) port_ = readFile(portFile);
      while (!port_.empty() && (port_.back() == '\n' || port_.back() == ' ')) port_.pop_back();
      if (port_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~DemoServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return !port_.empty(); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + port_ + path; }

 private:
  pid_t pid_ = -1;
  std::string port_;
};

Result report(const std::vector<std::string>& args, const std::string& dir) {
  return quenda::test::run(QUENDA_REPORT_BINARY, args, dir);
}

// A test of the old side alone still takes its place in the pause sequence:
// the test after it pauses as in a plain run of the old workspace. The plain
// run's pauses for "gone, kept" are 40 and 2080 ms; at a tenth of them the
// kept test's pause is 208 ms, where a skipped test that drew nothing would
// leave it the first, 4 ms.
TEST_F(Interleave, ATestInTheOldWorkspaceAloneKeepsThePauseSequence) {
  CountingSite before("old"), after("new");
  write("old.txt", "gone," + before.url("gone") + "\nkept," + before.url("kept") + "\n");
  write("new.txt", "kept," + after.url("kept") + "\n");
  ASSERT_EQ(quenda({"--pauses=none", "old.txt", "0"}).exitCode, 0);
  ASSERT_EQ(quenda({"--pauses=none", "new.txt", "0"}).exitCode, 0);
  auto start = std::chrono::steady_clock::now();
  Result run = quenda({"--pauses=0.1", "--interleave=new.txt", "old.txt", "1", "1"});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(after.requests("kept"), 2) << "its recording and its one replay";
  EXPECT_GE(took, std::chrono::milliseconds(200)) << "the kept test paused as the first test";
}

// Two deployments of the demo site, the new one with a slower /slow page:
// the interleaved run and its paired report find the slower side; the same
// deployment on both sides passes.
TEST_F(Interleave, TwoDemoServersTheSlowerSideIsFoundTheSameOnePasses) {
  DemoServer before(dir_.path(), "before", 250), after(dir_.path(), "after", 300);
  ASSERT_TRUE(before.ready() && after.ready()) << "demo_server did not start";
  write("old.txt", "home," + before.url("/") + "\nslow," + before.url("/slow") + "\n");
  write("new.txt", "home," + after.url("/") + "\nslow," + after.url("/slow") + "\n");
  write("same.txt", "home," + before.url("/") + "\nslow," + before.url("/slow") + "\n");
  for (const char* workspace : {"old.txt", "new.txt", "same.txt"})
    ASSERT_EQ(quenda({"--pauses=none", workspace, "0"}).exitCode, 0) << workspace;

  ASSERT_EQ(quenda({"--pauses=none", "--interleave=new.txt", "old.txt", "1", "10", "a"}).exitCode,
            0);
  // A shift of at least 5 ms counts: the home page takes a millisecond or two,
  // which a loaded machine doubles now and then.
  Result slower = report({"--check", "--max-slowdown", "5", "--min-shift-ms", "5", "--json",
                          "paired.json", "--junit", "junit.xml", "--markdown", "summary.md"},
                         dir_.path());
  EXPECT_EQ(slower.exitCode, 1) << slower.out << slower.err;
  EXPECT_NE(slower.out.find("1 test whose new side is slower than its old side allows: "
                            "new.txtslow"),
            std::string::npos)
      << slower.out;
  // The figures, as jq reads them from the JSON summary.
  Result read = quenda::test::run(
      "/usr/bin/jq",
      {"-r", ".paired.tests[] | \"\\(.name) \\(.pairs) \\(.verdict) \\(.shiftPercent|floor)\"",
       "paired.json"},
      dir_.path());
  ASSERT_EQ(read.exitCode, 0) << read.err << " (jq is in tools/test.sh's packages)";
  std::vector<std::string> rows = lines(read.out);
  ASSERT_EQ(rows.size(), 2u) << read.out;
  EXPECT_EQ(rows[0].rfind("home 10 passed", 0), 0u) << rows[0];
  ASSERT_EQ(rows[1].rfind("slow 10 slower ", 0), 0u) << rows[1];
  int percent = std::stoi(rows[1].substr(std::string("slow 10 slower ").size()));
  EXPECT_TRUE(percent >= 10 && percent <= 30) << rows[1] << ": 300 ms against 250 is +20%";

  // The JUnit file as junitparser reads it: the new side of /slow fails.
  write("check.py", R"(
from junitparser import JUnitXml, Failure
cases = {c.name: c for suite in JUnitXml.fromfile("junit.xml") for c in suite}
slow = cases["new.txtslow"].result
assert [r.type for r in slow] == ["paired-slower"], slow
assert slow[0].message.startswith("new side significantly slower by +"), slow[0].message
assert cases["new.txthome"].result == [] and cases["old.txtslow"].result == []
print("ok")
)");
  Result py = quenda::test::run("/usr/bin/python3", {"check.py"}, dir_.path());
  EXPECT_EQ(py.out, "ok\n") << py.err << " (python3-junitparser is in tools/test.sh's packages)";

  // The Markdown summary as python3-markdown renders it: the paired table.
  write("check_md.py", R"(
import html.parser, markdown
class Cells(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.rows, self.cell = [], None
    def handle_starttag(self, tag, attrs):
        if tag == "tr": self.rows.append([])
        if tag in ("td", "th"): self.cell = ""
    def handle_endtag(self, tag):
        if tag in ("td", "th"): self.rows[-1].append(self.cell); self.cell = None
    def handle_data(self, data):
        if self.cell is not None: self.cell += data
cells = Cells()
cells.feed(markdown.markdown(open("summary.md").read(), extensions=["tables"]))
for row in cells.rows:
    if row and row[0] in ("home", "slow"): print(row[0], row[1], row[-1])
)");
  Result md = quenda::test::run("/usr/bin/python3", {"check_md.py"}, dir_.path());
  EXPECT_EQ(md.out, "home 10 passed\nslow 10 SLOWER\n")
      << md.err << " (python3-markdown is in tools/test.sh's packages)";

  // The same deployment on both sides, in a directory of its own.
  std::string same = dir_ / "same";
  std::filesystem::create_directory(same);
  for (const char* file : {"old.txt", "same.txt"}) {
    std::filesystem::copy_file(dir_ / file, same + "/" + file);
    std::string key = std::string(file);
    for (const char* test : {"home", "slow"})
      std::filesystem::copy_file(dir_ / (key + test + "-exp.txt"),
                                 same + "/" + key + test + "-exp.txt");
  }
  ASSERT_EQ(quenda::test::quenda(
                {"--pauses=none", "--interleave=same.txt", "old.txt", "1", "10", "a"}, same)
                .exitCode,
            0);
  Result passed = report({"--check", "--max-slowdown", "5", "--min-shift-ms", "5"}, same);
  EXPECT_EQ(passed.exitCode, 0) << passed.out << passed.err;
  EXPECT_NE(passed.out.find("Paired: same.txt against old.txt"), std::string::npos) << passed.out;
}

}  // namespace
