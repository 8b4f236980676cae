// The built quenda-report as a CI job runs it: its exit codes and outputs as
// a process, with a pipe that closes early, and its JUnit and JSON files read
// back by real consumers of those formats (xmllint against a JUnit schema,
// python3-junitparser, jq), and its history of runs in an SQLite file and on a
// real PostgreSQL server, read back by sqlite3 and psql.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/peers.h"
#include "tests/postgres_server.h"
#include "tests/temp_dir.h"
#include "util/read_file.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  // Also -1 when the pipe could not be made and nothing was started.
  int code = -1;  // the exit code; -1 when the process did not exit by itself
  // The number of the signal that ended the process, or 0 when there was none.
  int signal = 0;
  std::string out, err;
};

// Runs `argv` (searched on PATH) in `dir`; standard output goes to a pipe
// whose reading end is closed at once when `closedStdout`.
Outcome runIn(const fs::path& dir, std::vector<std::string> argv, bool closedStdout = false) {
  // Output goes to files and not to pipes, so a program that writes much cannot block while the
  // parent waits for it. Each call in the same directory overwrites them.
  fs::path outFile = dir / ".stdout", errFile = dir / ".stderr";
  int pipeEnds[2] = {-1, -1};
  if (closedStdout) {
    if (pipe(pipeEnds) != 0) return {};
    // Closed before the fork, so neither process has a reading end, and the first write of the
    // program already meets a pipe without a reader.
    close(pipeEnds[0]);
  }
  pid_t pid = fork();
  if (pid == 0) {
    // After the fork the child leaves through _exit, not exit: it must not flush the buffers or
    // run the exit handlers it inherited from the test process. The codes 126 and 127 follow the
    // shell, so a failed start can be told from the program's own codes.
    if (chdir(dir.c_str()) != 0) _exit(126);
    int out =
        closedStdout ? pipeEnds[1] : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    // An ignored signal stays ignored across exec. Without the reset, a test process that ignores
    // SIGPIPE would hide that the program dies of it.
    signal(SIGPIPE, SIG_DFL);  // as a shell starts it
    std::vector<char*> args;
    // The pointers lead into the strings of argv, which is this function's own copy and lives
    // until exec. The array must end with a null pointer.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (closedStdout) close(pipeEnds[1]);
  int status = 0;
  // The files are read only after the process has ended, when they are complete.
  waitpid(pid, &status, 0);
  Outcome outcome;
  if (WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  std::string reason;
  // With a closed pipe this call wrote no output file; reading would return the one an earlier
  // call may have left. The output stays empty instead.
  if (!closedStdout) quenda::readFileBytes(outFile, outcome.out, reason);
  quenda::readFileBytes(errFile, outcome.err, reason);
  return outcome;
}

// Expects a full path, since access does not search PATH.
bool installed(const std::string& program) { return access(program.c_str(), X_OK) == 0; }

class ReportProgramTest : public testing::Test {
 protected:
  void write(const std::string& name, const std::string& bytes) {
    // Names may contain a directory such as "pod1/", which is made when it is not there yet.
    // Binary mode keeps bytes that are no text as they are.
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) {
    std::string bytes, reason;
    // A file that cannot be read gives its reason in angle brackets, so a failed check on the
    // content also shows why.
    return quenda::readFileBytes(dir_ / name, bytes, reason) ? bytes : "<" + reason + ">";
  }
  Outcome report(std::vector<std::string> args, bool closedStdout = false) {
    args.insert(args.begin(), QUENDA_REPORT_BINARY);
    // The program runs in the test's directory, so file names in the arguments are relative to it
    // and can be read back with read().
    return runIn(dir_, args, closedStdout);
  }

  // Two pods' run directories: in pod1 "news" changed (with markup and
  // bytes XML cannot hold in its reply) and "home" passed; pod2's user
  // stopped after home.
  void writeRuns() {
    write("tests.txt", "home,http://127.0.0.1/\nnews,http://127.0.0.1/news\n");
    // Three things XML cannot hold: the control character 1, a byte that is not UTF-8, and U+FFFF,
    // which is well-formed UTF-8 but no XML character.
    write("pod1/TestResults.txt", "tests.txtnews,  Failed,<b>Sale & \x01 \xff \xef\xbf\xbf</b>\n");
    write("pod1/PerformanceMetrics-1.txt",
          "tests.txthome ,1 - 120\ntests.txthome ,2 - 80\ntests.txtnews ,1 - 1500\n"
          "tests.txtnews ,2 - 1700\n");
    write("pod1/tests.txthome-exp.txt", "home\n");
    write("pod1/tests.txthome-act.txt", "home\n");
    // Against the reply below, one line is removed and one added, which gives the 2 changed lines
    // the tests expect.
    write("pod1/tests.txtnews-exp.txt", "<h1>News</h1>\n<b>Offer</b>\n");
    write("pod1/tests.txtnews-act.txt", "<h1>News</h1>\n<b>Sale & \x01 \xff \xef\xbf\xbf</b>\n");
    write("pod2/TestResults.txt", "");
    // No line for news: with two iterations per test, pod2 has two replays missing.
    write("pod2/PerformanceMetrics-1.txt", "tests.txthome ,1 - 90\ntests.txthome ,2 - 95\n");
    write("pod2/tests.txthome-exp.txt", "home\n");
    write("pod2/tests.txthome-act.txt", "home\n");
  }

  // Must be declared before dir_, which is initialised from it. GoogleTest makes a new fixture
  // object for each test, so no test sees the files of another.
  quenda::test::TempDir scratch_{"quenda-report-program"};
  fs::path dir_ = scratch_.path();
};

TEST_F(ReportProgramTest, TellsItsVersion) {
  Outcome o = report({"--version"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, std::string("quenda-report ") + QUENDA_VERSION + "\n");
}

// `quenda-report --html r.html | head -1`: the reader goes away; the page is
// written all the same and the program ends normally.
TEST_F(ReportProgramTest, AClosedStandardOutputCostsNoFile) {
  writeRuns();
  Outcome o = report({"--html", "r.html", "--json", "s.json", "--diff", "pod1", "pod2"}, true);
  EXPECT_EQ(o.signal, 0) << "killed by signal " << o.signal;
  // The run has a changed test, but without --check that does not affect the exit code, so 0 means
  // that the report itself succeeded.
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  // The end of each file is checked because a program stopped halfway would leave it cut off.
  EXPECT_TRUE(read("r.html").ends_with("</html>\n"));
  EXPECT_TRUE(read("s.json").ends_with("}\n"));
}

// A full disk behind standard output is an error of the report itself,
// whatever it found: exit code 2, also when --check found a failure.
TEST_F(ReportProgramTest, AFailedWriteToStandardOutputIsAnError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  writeRuns();
  // The first arguments would end with 0 on a working disk, the second with 1 because news
  // changed. Both must give 2, so the failed write outweighs the finding.
  for (std::string args : {"pod2", "--check pod1 pod2"}) {
    // The word after the script becomes $0, which passes the program's path without quoting it
    // into the script. With exec the program replaces the shell, so the exit code is its own.
    Outcome o = runIn(dir_, {"/bin/sh", "-c", "exec \"$0\" " + args + " >/dev/full",
                             QUENDA_REPORT_BINARY});
    EXPECT_EQ(o.code, 2) << args << ": " << o.err;
    EXPECT_NE(o.err.find("cannot write to standard output"), std::string::npos) << o.err;
  }
}

TEST_F(ReportProgramTest, ADeviceAsInputIsAnErrorNotACrash) {
  writeRuns();
  // /dev/zero has no end, so reading it like a file would not finish. It has to be refused by its
  // type, before its content matters.
  Outcome o = report({"--results", "pod1/TestResults.txt", "--metrics", "/dev/zero"});
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, "quenda-report: /dev/zero: is a character device, not a regular file\n");
}

TEST_F(ReportProgramTest, JunitFileIsValidAndReadsBack) {
  if (!installed("/usr/bin/xmllint") || !installed("/usr/bin/python3"))
    QUENDA_PEER_MISSING() << "xmllint or /usr/bin/python3 missing; tools/deps.sh installs libxml2-utils";
  writeRuns();
  Outcome o = report({"--check", "--workspace", "tests.txt", "--iterations", "2", "--junit",
                      "junit.xml", "pod1", "pod2"});
  ASSERT_EQ(o.code, 1) << o.err << o.out;

  Outcome lint =
      runIn(dir_, {"/usr/bin/xmllint", "--noout", "--schema", QUENDA_JUNIT_XSD, "junit.xml"});
  EXPECT_EQ(lint.code, 0) << lint.err << read("junit.xml");

  write("check.py", R"(
import sys
from junitparser import JUnitXml, Failure
xml = JUnitXml.fromfile("junit.xml")
suites = {s.name: s for s in xml}
assert list(suites) == ["pod1", "pod2"], list(suites)
cases = {c.name: c for c in suites["pod1"]}
assert list(cases) == ["tests.txthome", "tests.txtnews"], list(cases)
assert cases["tests.txthome"].result == [], cases["tests.txthome"].result
assert abs(cases["tests.txthome"].time - 0.08) < 1e-9, cases["tests.txthome"].time
news = cases["tests.txtnews"].result
assert len(news) == 1 and isinstance(news[0], Failure), news
assert news[0].message == "2 changed lines", news[0].message
assert news[0].type == "changed-lines", news[0].type
assert "-<b>Offer</b>" in news[0].text and "+<b>Sale & \\x01 \\xFF \\uFFFF</b>" in news[0].text, news[0].text
assert abs(cases["tests.txtnews"].time - 1.5) < 1e-9
pod2 = {c.name: c for c in suites["pod2"]}
missing = pod2["tests.txtnews"].result
assert [r.type for r in missing] == ["missing-replays"], missing
assert missing[0].message == "did not run: 2 of 2 replays missing", missing[0].message
assert suites["pod1"].failures == 1 and suites["pod2"].failures == 1
print("ok")
)");
  Outcome py = runIn(dir_, {"/usr/bin/python3", "check.py"});
  if (py.err.find("No module named 'junitparser'") != std::string::npos)
    QUENDA_PEER_MISSING() << "python3-junitparser missing; tools/test.sh installs it";
  EXPECT_EQ(py.code, 0) << py.err << read("junit.xml");
  EXPECT_EQ(py.out, "ok\n");
}

TEST_F(ReportProgramTest, JsonSummaryAnswersJq) {
  if (!installed("/usr/bin/jq")) QUENDA_PEER_MISSING() << "jq missing; tools/test.sh installs it";
  writeRuns();
  Outcome o = report({"--workspace", "tests.txt", "--json", "summary.json", "--ignore-for",
                      "tests.txthome", "h[a-z]+", "pod1", "pod2"});
  ASSERT_EQ(o.code, 0) << o.err;
  // As a CI job reads it: the summary, and the samples from the file it names.
  EXPECT_NE(o.out.find("Wrote summary.samples.jsonl\nWrote summary.json\n"), std::string::npos)
      << o.out;
  Outcome to = report({"--workspace", "tests.txt", "--json", "-", "pod1", "pod2"});
  ASSERT_EQ(to.code, 0) << to.err;
  write("stdout.json", to.out);
  struct Query {
    const char* filter;
    const char* answer;
    const char* file = "summary.json";
  } queries[] = {
      {".format, .formatVersion, .samplesFile",
       "\"quenda-report\"\n2\n\"summary.samples.jsonl\""},
      {"[.tests[].users[] | has(\"samples\")] | any", "false"},
      {"[.test, .run, .user, (.samples | map([.iteration, .ms]))]",
       "[\"tests.txthome\",\"pod1\",\"1\",[[1,120],[2,80]]]\n"
       "[\"tests.txthome\",\"pod2\",\"1\",[[1,90],[2,95]]]\n"
       "[\"tests.txtnews\",\"pod1\",\"1\",[[1,1500],[2,1700]]]\n"
       "[\"tests.txtnews\",\"pod2\",\"1\",[]]",
       "summary.samples.jsonl"},
      {"select(.test == \"tests.txthome\" and .run == \"pod2\") | .samples[1].ms", "95",
       "summary.samples.jsonl"},
      // On standard output there is no file beside it: the samples are inline.
      {".samplesFile, (.tests[0].users | map(.samples | map(.ms)))", "null\n[[120,80],[90,95]]",
       "stdout.json"},
      {".verdict.passed", "false"},
      {".verdict.reasons[]",
       "\"1 test with changed lines: tests.txtnews\"\n"
       "\"1 test with missing replays: tests.txtnews\""},
      {".completeness | [.checked, .iterations, .iterationsFrom, .expectedReplays, "
       ".missingReplays]",
       "[true,2,\"metrics\",8,2]"},
      {".totals | [.tests, .failedTests, .replays, .changedLines, .resultsLines]", "[2,1,6,2,1]"},
      {"[.runs[].run]", "[\"pod1\",\"pod2\"]"},
      {".tests[] | select(.key == \"tests.txthome\") | .durationsMs",
       "{\"min\":80,\"median\":90,\"p90\":120,\"p99\":120,\"max\":120}"},
      {".tests[0].masks[0] | [.pattern, .test, .matches]", "[\"h[a-z]+\",\"tests.txthome\",4]"},
      {".tests[0].users | map([.run, .user, .replays, .durationsMs.median])",
       "[[\"pod1\",\"1\",2,80],[\"pod2\",\"1\",2,90]]"},
      {".tests[1].users[1] | [.missingReplays, .missingIterations]",
       "[2,[{\"from\":1,\"to\":2,\"replaysEach\":1}]]"},
      {".tests[1].verdict.failures | map([.kind, .run])",
       "[[\"changed-lines\",\"pod1\"],[\"missing-replays\",\"pod2\"]]"},
      {".tests[1].runs[0] | [.changedLines, .resultsLines, .replyFiles.actual]",
       "[2,1,\"tests.txtnews-act.txt\"]"},
  };
  for (const Query& q : queries) {
    Outcome jq = runIn(dir_, {"/usr/bin/jq", "-c", q.filter, q.file});
    EXPECT_EQ(jq.code, 0) << q.filter << ": " << jq.err;
    EXPECT_EQ(jq.out, std::string(q.answer) + "\n") << q.filter;
  }
}

// A run over its limits and slower than its baseline, as a CI job reads it:
// the JUnit file through xmllint and junitparser, the JSON through jq.
TEST_F(ReportProgramTest, TimingGatesInJunitAndJson) {
  if (!installed("/usr/bin/xmllint") || !installed("/usr/bin/python3") ||
      !installed("/usr/bin/jq"))
    QUENDA_PEER_MISSING() << "xmllint, /usr/bin/python3 or jq missing; tools/test.sh installs them";
  std::string now, before;
  for (int i = 1; i <= 10; ++i) {
    std::string it = " ," + std::to_string(i) + " - ";
    now += "tests.txthome" + it + std::to_string(20 + i % 3) + "\n";
    now += "tests.txtslow" + it + std::to_string(300 + i % 4) + "\n";
    before += "tests.txthome" + it + std::to_string(20 + (i + 1) % 3) + "\n";
    before += "tests.txtslow" + it + std::to_string(250 + i % 3) + "\n";
    before += "tests.txtgone" + it + "5\n";
  }
  write("run/TestResults.txt", "");
  write("run/PerformanceMetrics-1.txt", now);
  write("base/TestResults.txt", "");
  write("base/PerformanceMetrics-1.txt", before);
  for (std::string test : {"home", "slow"}) {
    write("run/tests.txt" + test + "-exp.txt", "same\n");
    write("run/tests.txt" + test + "-act.txt", "same\n");
  }
  Outcome o = report({"--check", "--max", "median=1000", "--max", "tests.txtslow:p90=260",
                      "--baseline", "base", "--max-slowdown", "10", "--junit", "junit.xml",
                      "--json", "summary.json", "run"});
  ASSERT_EQ(o.code, 1) << o.err << o.out;

  Outcome lint =
      runIn(dir_, {"/usr/bin/xmllint", "--noout", "--schema", QUENDA_JUNIT_XSD, "junit.xml"});
  EXPECT_EQ(lint.code, 0) << lint.err << read("junit.xml");
  write("check.py", R"py(
from junitparser import JUnitXml
cases = {c.name: c for s in JUnitXml.fromfile("junit.xml") for c in s}
assert cases["tests.txthome"].result == [], cases["tests.txthome"].result
slow = cases["tests.txtslow"].result
assert [r.type for r in slow] == ["over-threshold", "slowdown"], [r.type for r in slow]
assert slow[0].message == "p90 303 ms is over the limit of 260 ms (tests.txtslow:p90=260)", slow[0].message
assert slow[1].message.startswith("median 301 ms against 251 ms in the baseline, +19.9% (p="), slow[1].message
assert slow[1].message.endswith("more than the allowed 10% slowdown"), slow[1].message
print("ok")
)py");
  Outcome py = runIn(dir_, {"/usr/bin/python3", "check.py"});
  if (py.err.find("No module named 'junitparser'") != std::string::npos)
    QUENDA_PEER_MISSING() << "python3-junitparser missing; tools/test.sh installs it";
  EXPECT_EQ(py.out, "ok\n") << py.err << read("junit.xml");

  struct Query {
    const char* filter;
    const char* answer;
  } queries[] = {
      {".verdict.reasons",
       "[\"1 test over a duration limit: tests.txtslow\","
       "\"1 test slower than the baseline allows: tests.txtslow\"]"},
      {".thresholds | map([.test, .stat, .limitMs, .source])",
       "[[null,\"median\",1000,\"median=1000\"],"
       "[\"tests.txtslow\",\"p90\",260,\"tests.txtslow:p90=260\"]]"},
      {".baseline | [.source, .metricsFiles, .alpha, .maxSlowdownPercent, .comparedTests, "
       ".slowerThanAllowed, .onlyInBaseline, .onlyInCurrent]",
       "[\"base\",[\"base/PerformanceMetrics-1.txt\"],0.05,10,2,1,[\"tests.txtgone\"],[]]"},
      {".tests[1] | [.key, .thresholds]",
       "[\"tests.txtslow\",[{\"stat\":\"median\",\"limitMs\":1000,\"ms\":301,\"over\":false},"
       "{\"stat\":\"p90\",\"limitMs\":260,\"ms\":303,\"over\":true}]]"},
      {".tests[1].baseline | [.baselineMedianMs, .medianMs, .baselineReplays, .replays, "
       "(.changePercent * 10 | round), .shiftMs, .interval.lowMs, .interval.highMs, .method, "
       ".significant, .overSlowdown, .pValue < 0.001]",
       "[251,301,10,10,199,50.5,50,51,\"normal\",true,true,true]"},
      {".tests[1].verdict.failures | map([.kind, .run])",
       "[[\"over-threshold\",null],[\"slowdown\",null]]"},
      {".tests[0].baseline | [.significant, .overSlowdown, .method, .pValue > 0.05]",
       "[false,false,\"normal\",true]"},
      // Holm over the two compared tests; what the replays could tell.
      {".baseline | [.correction, .testLevel, .minShiftMs, .inconclusiveTests]",
       "[\"holm\",0.025,1,0]"},
      {".tests[1].baseline | [.pValueHolm == ([2 * .pValue, 1] | min), .inconclusive, "
       ".tooFewReplays, (.replaysPerSideNeeded | type), (.detectableSlowdownMs | type), "
       ".microseconds, .phaseMoved]",
       "[true,false,false,\"number\",\"number\",false,null]"},
  };
  for (const Query& q : queries) {
    Outcome jq = runIn(dir_, {"/usr/bin/jq", "-c", q.filter, "summary.json"});
    EXPECT_EQ(jq.code, 0) << q.filter << ": " << jq.err;
    EXPECT_EQ(jq.out, std::string(q.answer) + "\n") << q.filter;
  }
}

// The Markdown summary as a CI page renders it: Python-Markdown with its
// tables extension (GitHub's tables), the HTML read back by Python's parser.
TEST_F(ReportProgramTest, MarkdownSummaryThroughARealParser) {
  if (!installed("/usr/bin/python3"))
    QUENDA_PEER_MISSING() << "/usr/bin/python3 missing; tools/test.sh installs python3-markdown";
  const std::string odd = "tests.txta|b *c* <d>";  // markup in a key shows as written
  std::string now, before;
  for (int i = 1; i <= 10; ++i) {
    std::string it = " ," + std::to_string(i) + " - ";
    now += odd + it + std::to_string(20 + i % 3) + "\n";
    now += "tests.txtslow" + it + std::to_string(300 + i % 4) + "\n";
    before += odd + it + std::to_string(20 + (i + 1) % 3) + "\n";
    before += "tests.txtslow" + it + std::to_string(250 + i % 3) + "\n";
  }
  write("run/TestResults.txt", "");
  write("run/PerformanceMetrics-1.txt", now);
  write("base/TestResults.txt", "");
  write("base/PerformanceMetrics-1.txt", before);
  for (std::string key : {odd, std::string("tests.txtslow")}) {
    write("run/" + key + "-exp.txt", "same\n");
    write("run/" + key + "-act.txt", "same\n");
  }
  // A history of six runs like the baseline, against which this run is a
  // first excursion of the slow test: a warning row in the history section.
  for (int i = 1; i <= 6; ++i)
    ASSERT_EQ(report({"--history", "h.db", "--history-run", "b" + std::to_string(i), "base"}).code, 0);
  Outcome o = report({"--check", "--baseline", "base", "--max-slowdown", "10", "--markdown",
                      "summary.md", "--history", "h.db", "--history-run", "now", "run"});
  ASSERT_EQ(o.code, 1) << o.err << o.out;
  write("check.py", R"py(
import html.parser, json, markdown
class Reader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.tables, self.items, self.heads, self.cell, self.where = [], [], [], None, []
    def handle_starttag(self, tag, attrs):
        self.where.append(tag)
        if tag == "table": self.tables.append([])
        if tag == "tr": self.tables[-1].append([])
        if tag in ("td", "th", "li", "h2", "h3"): self.cell = ""
    def handle_endtag(self, tag):
        self.where.pop()
        if tag in ("td", "th"): self.tables[-1][-1].append(self.cell)
        if tag == "li": self.items.append(self.cell)
        if tag in ("h2", "h3"): self.heads.append(self.cell)
        if tag in ("td", "th", "li", "h2", "h3"): self.cell = None
    def handle_data(self, data):
        if self.cell is not None: self.cell += data
reader = Reader()
reader.feed(markdown.markdown(open("summary.md").read(), extensions=["tables"]))
print(json.dumps({"heads": reader.heads, "items": reader.items, "tables": reader.tables}))
)py");
  Outcome py = runIn(dir_, {"/usr/bin/python3", "check.py"});
  if (py.err.find("No module named 'markdown'") != std::string::npos)
    QUENDA_PEER_MISSING() << "python3-markdown missing; tools/test.sh installs it";
  ASSERT_EQ(py.code, 0) << py.err << read("summary.md");
  const std::string& html = py.out;
  EXPECT_NE(html.find("\"heads\": [\"Quenda play run: FAILED\", \"Failing tests\", "
                      "\"Against the baseline\", \"History\"]"),
            std::string::npos)
      << html << read("summary.md");
  EXPECT_NE(html.find("\"items\": [\"1 test slower than the baseline allows: tests.txtslow\"]"),
            std::string::npos)
      << html;
  // The failing tests: one row per finding, under its header.
  EXPECT_NE(html.find("[[\"test\", \"finding\"], [\"tests.txtslow\", \"slowdown: median 301 ms "
                      "against 251 ms in the baseline, +19.9% (p="),
            std::string::npos)
      << html;
  // The baseline table: the odd key intact in its one cell, every row as
  // wide as the header.
  EXPECT_NE(html.find("[\"test\", \"baseline ms\", \"median ms\", \"change\", \"shift ms\", "
                      "\"95% interval\", \"p\", \"Holm p\", \"detectable ms\", \"replays\"], "
                      "[\"tests.txta|b *c* <d>\", \"21\", \"21\", \"~\""),
            std::string::npos)
      << html << read("summary.md");
  EXPECT_NE(html.find("[\"tests.txtslow\", \"251\", \"301\", \"+19.9%\", \"+50.5\", "
                      "\"[+50, +51]\""),
            std::string::npos)
      << html << read("summary.md");
  // The history table: the warning first, the odd key intact in its cell.
  EXPECT_NE(html.find("[[\"test\", \"runs\", \"stretch\", \"interval ms\", \"median ms\", "
                      "\"change\", \"verdict\"], [\"tests.txtslow\", \"7\", \"b1 to b6 (6 runs)\", "),
            std::string::npos)
      << html << read("summary.md");
  EXPECT_NE(html.find("\"301\", \"+20%\", \"warning: outside its interval, alone so far\"], "
                      "[\"tests.txta|b *c* <d>\", \"7\", \"b1 to b6 (6 runs)\""),
            std::string::npos)
      << html << read("summary.md");
}

// Masks match the bytes of a reply that is no UTF-8, and every view shows a
// pattern as it was given: jq reads back "\\C+", not a doubled backslash.
TEST_F(ReportProgramTest, MasksMatchBytesAndReadBackAsGiven) {
  if (!installed("/usr/bin/jq")) QUENDA_PEER_MISSING() << "jq missing; tools/test.sh installs it";
  write("TestResults.txt",
        "tests.txtcafe,  Failed,caf\xe9 \xff"
        "2\n");
  write("PerformanceMetrics-1.txt", "tests.txtcafe ,1 - 5\n");
  write("tests.txtcafe-exp.txt",
        "caf\xe9 \xfe"
        "1\n\x80\x81 id 7\n");
  write("tests.txtcafe-act.txt",
        "caf\xe9 \xff"
        "2\n\x80\x81 id 7\n");
  write("masks.txt", "[tests.txtcafe]\ncaf. \\C[0-9]+\n");
  Outcome o = report({"--check", "--ignore", "\\C+ id [0-9]", "--ignore-file", "masks.txt",
                      "--json", "summary.json", "--html", "r.html"});
  EXPECT_EQ(o.code, 0) << o.err << o.out;
  Outcome jq = runIn(
      dir_, {"/usr/bin/jq", "-r", ".masks[].pattern, .tests[0].masks[].matches", "summary.json"});
  EXPECT_EQ(jq.code, 0) << jq.err;
  EXPECT_EQ(jq.out, "\\C+ id [0-9]\ncaf. \\C[0-9]+\n2\n2\n");
  EXPECT_NE(read("r.html").find("<code>caf. \\C[0-9]+</code>"), std::string::npos);
}

}  // namespace

namespace history_tests {

// A store of the history for each case: an SQLite file in the case's
// directory, or a database of its own on a real PostgreSQL server that the
// test program starts (tests/postgres_server.h) and stops at its end.
class HistoryProgramTest : public ReportProgramTest,
                           public testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "sqlite") {
      if (!installed("/usr/bin/sqlite3"))
        QUENDA_PEER_MISSING() << "no sqlite3 (Debian package sqlite3)";
      store_ = "history.db";
      return;
    }
    if (quenda::test::PostgresServer::binDir().empty())
      QUENDA_PEER_MISSING() << "no PostgreSQL server (Debian package postgresql)";
    static int cases = 0;
    std::string name = "history" + std::to_string(++cases);
    Outcome made = runIn(dir_, {psql(), server().url(), "-qc", "CREATE DATABASE " + name});
    ASSERT_EQ(made.code, 0) << made.err;
    store_ = server().url();
    store_.replace(store_.find("/postgres?"), 9, "/" + name);
  }

  static quenda::test::PostgresServer& server() { return quenda::test::PostgresServer::shared(); }
  static std::string psql() { return quenda::test::PostgresServer::binDir() + "/psql"; }

  // What a user of sqlite3 or psql gets for `sql`, one row a line, columns
  // apart by "|".
  std::string query(const std::string& sql) {
    Outcome o = GetParam() == "sqlite" ? runIn(dir_, {"/usr/bin/sqlite3", store_, sql})
                                       : runIn(dir_, {psql(), store_, "-Atc", sql});
    EXPECT_EQ(o.code, 0) << sql << ": " << o.err;
    return o.out;
  }

  // A play run's files: login takes `loginMs` at each of 5 iterations, home 50.
  void playRun(int loginMs) {
    std::string metrics;
    for (int i = 1; i <= 5; ++i)
      metrics += "tests.txtlogin ," + std::to_string(i) + " - " + std::to_string(loginMs) +
                 "\ntests.txthome ," + std::to_string(i) + " - 50\n";
    write("TestResults.txt", "");
    write("PerformanceMetrics-1.txt", metrics);
    for (const char* key : {"tests.txtlogin", "tests.txthome"}) {
      write(std::string(key) + "-exp.txt", "same\n");
      write(std::string(key) + "-act.txt", "same\n");
    }
  }

  std::string store_;
};

// Each run is judged against the runs before it: learning, passed, a single
// run outside (a warning), two in a row (a failure), then the new stretch.
TEST_P(HistoryProgramTest, TwoRunsInARowOutsideTheStretchFail) {
  if (!installed("/usr/bin/jq")) QUENDA_PEER_MISSING() << "jq missing; tools/test.sh installs it";
  struct Step {
    int loginMs, code;
    const char* state;
  } steps[] = {{100, 0, "learning"}, {100, 0, "learning"}, {100, 0, "learning"},
               {100, 0, "learning"}, {100, 0, "learning"}, {100, 0, "passed"},
               {101, 0, "passed"},   {125, 0, "warning"},  {100, 0, "passed"},
               {125, 0, "warning"},  {126, 1, "slower"},   {126, 0, "learning"}};
  int run = 0;
  for (const Step& step : steps) {
    ++run;
    playRun(step.loginMs);
    Outcome o = report({"--check", "--history", store_, "--history-key", "ci", "--history-run",
                        "r" + std::to_string(run), "--json", "s.json"});
    ASSERT_EQ(o.code, step.code) << "run " << run << ": " << o.err << o.out;
    Outcome jq = runIn(dir_, {"/usr/bin/jq", "-r",
                              ".tests[] | select(.key == \"tests.txtlogin\") | .history.state",
                              "s.json"});
    EXPECT_EQ(jq.out, std::string(step.state) + "\n") << "run " << run;
    if (step.code == 1) {
      EXPECT_NE(o.out.find("FAILED: slower since run r10: +25% ["), std::string::npos) << o.out;
    }
    if (std::string(step.state) == "warning") {
      EXPECT_NE(o.out.find("Note: tests.txtlogin: this run is outside its history (+25%; its "
                           "stretch of runs r1 to r"),
                std::string::npos)
          << o.out;
      EXPECT_NE(o.out.find("alone so far: a warning; a second slower run in a row fails it"),
                std::string::npos)
          << o.out;
    }
  }
  // The JSON of the last run: the new stretch learns since r10, the change
  // named with its interval.
  Outcome jq = runIn(dir_, {"/usr/bin/jq", "-c",
                            ".history.seq, (.tests[] | select(.key == \"tests.txtlogin\") | "
                            ".history | [.stretch.fromRun, .change.sinceRun, .change.slower, "
                            "(.change.lowPercent < 25 and .change.highPercent > 25)])",
                            "s.json"});
  EXPECT_EQ(jq.out, "12\n[\"r10\",\"r10\",true,true]\n");
  // The store as its users query it (docs/files.md).
  EXPECT_EQ(query("SELECT r.seq, r.run_id, t.median_us, t.resolution_us FROM quenda_runs r "
                  "JOIN quenda_test_runs t USING (history_key, seq) WHERE history_key = 'ci' "
                  "AND test_key = 'tests.txtlogin' AND r.seq >= 10 ORDER BY r.seq"),
            "10|r10|125000|1000\n11|r11|126000|1000\n12|r12|126000|1000\n");
}

// New settings start a stretch of their own: a slower page played with
// other options is learned, not failed, and the change point is marked.
TEST_P(HistoryProgramTest, NewSettingsStartANewStretch) {
  if (!installed("/usr/bin/jq")) QUENDA_PEER_MISSING() << "jq missing; tools/test.sh installs it";
  for (int run = 1; run <= 8; ++run) {
    playRun(run <= 6 ? 100 : 140);
    Outcome o = report({"--check", "--history", store_, "--history-run", "r" + std::to_string(run),
                        "--history-settings", run <= 6 ? "--pauses=none" : "--pauses=fixed",
                        "--json", "s.json"});
    ASSERT_EQ(o.code, 0) << "run " << run << ": " << o.err << o.out;
  }
  Outcome jq = runIn(dir_, {"/usr/bin/jq", "-c",
                            ".tests[] | select(.key == \"tests.txtlogin\") | .history | "
                            "[.state, .stretch.fromRun, (.changePoints | "
                            "map([.run, .settings, (.percent | round)]))]",
                            "s.json"});
  EXPECT_EQ(jq.out, "[\"learning\",\"r7\",[[\"r7\",true,40]]]\n");
  EXPECT_EQ(query("SELECT DISTINCT settings FROM quenda_runs ORDER BY settings"),
            "iterations=5 users=1 version=" QUENDA_VERSION " play=--pauses=fixed\n"
            "iterations=5 users=1 version=" QUENDA_VERSION " play=--pauses=none\n");
}

// What a run stores of its own run files: its start, the earliest of its
// users' in their replay records, or, in run files from before the records
// held it, when they were last written; a broken clock's negative duration
// as 0, so that the run is still kept and judged.
TEST_P(HistoryProgramTest, WhatARunStoresOfItsRunFiles) {
  // A user's replays of login, each `ms` long; with records, its run started
  // at `startMs` past 2027-01-02T01:00:00Z and each replay ended a second apart.
  auto user = [&](const std::string& users, int ms, std::optional<int64_t> startMs) {
    std::string metrics, records;
    for (int i = 1; i <= 5; ++i) {
      metrics += "tests.txtlogin ," + std::to_string(i) + " - " + std::to_string(ms) + "\n";
      if (!startMs) continue;
      int64_t start = 1798851600000 + *startMs;
      records += "{\"workspace\":\"tests.txt\",\"test\":\"login\",\"user\":\"" + users +
                 "\",\"mode\":\"play\",\"iteration\":" + std::to_string(i) +
                 ",\"status\":200,\"bytes\":5,\"span_us\":" + std::to_string(ms * 1000) +
                 ",\"at_ms\":" + std::to_string(start + 1000 * i) +
                 ",\"run_start_ms\":" + std::to_string(start) + "}\n";
    }
    write("PerformanceMetrics-" + users + ".txt", metrics);
    if (startMs) write("Replays-" + users + ".jsonl", records);
  };
  struct Case {
    const char* what;
    std::function<void()> files;
    const char* stored;  // started_utc (or "finished" for finished_utc), median_us
  } cases[] = {
      {"two users' records", [&] { user("1", 100, 2400); user("2", 100, 700); },
       "2027-01-02T01:00:00Z|100000\n"},
      {"no records", [&] { user("1", 100, std::nullopt); }, "finished|100000\n"},
      {"a negative duration", [&] { user("1", -5, std::nullopt); }, "finished|0\n"},
  };
  int run = 0;
  for (const Case& c : cases) {
    for (const char* name : {"PerformanceMetrics-2.txt", "Replays-1.jsonl", "Replays-2.jsonl"})
      fs::remove(dir_ / name);
    write("TestResults.txt", "");
    write("tests.txtlogin-exp.txt", "same\n");
    write("tests.txtlogin-act.txt", "same\n");
    c.files();
    std::string id = "r" + std::to_string(++run);
    Outcome o = report({"--check", "--history", store_, "--history-run", id});
    EXPECT_EQ(o.code, 0) << c.what << ": " << o.err << o.out;
    EXPECT_EQ(query("SELECT CASE WHEN r.started_utc = r.finished_utc THEN 'finished' ELSE "
                    "r.started_utc END, t.median_us FROM quenda_runs r JOIN quenda_test_runs t "
                    "USING (history_key, seq) WHERE r.run_id = '" + id + "'"),
              c.stored)
        << c.what;
  }
}

// 20 CI jobs that report into one store at the same moment lose no run.
TEST_P(HistoryProgramTest, TwentyReportsAtOnceLoseNoRun) {
  playRun(100);
  std::vector<pid_t> reports;
  for (int i = 0; i < 20; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      int devNull = open("/dev/null", O_WRONLY);
      dup2(devNull, 1);
      std::string run = "job" + std::to_string(i);
      execl(QUENDA_REPORT_BINARY, QUENDA_REPORT_BINARY, "--history", store_.c_str(),
            "--history-run", run.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    reports.push_back(pid);
  }
  for (pid_t pid : reports) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  EXPECT_EQ(query("SELECT count(*), count(DISTINCT seq), max(seq) FROM quenda_runs"),
            "20|20|20\n");
  EXPECT_EQ(query("SELECT count(*) FROM quenda_test_runs"), "40\n");
}

INSTANTIATE_TEST_SUITE_P(Stores, HistoryProgramTest, testing::Values("sqlite", "postgresql"),
                         [](const auto& param) { return param.param; });

// A store that cannot be used ends the report with 2 and the reason; the
// run's own verdict is still written, and nothing of the run is stored.
TEST_F(ReportProgramTest, AStoreThatCannotBeUsedExitsTwoAndKeepsTheOutputs) {
  if (!installed("/usr/bin/sqlite3")) QUENDA_PEER_MISSING() << "no sqlite3 (Debian package sqlite3)";
  write("TestResults.txt", "");
  write("PerformanceMetrics-1.txt", "tests.txthome ,1 - 50\n");
  write("tests.txthome-exp.txt", "same\n");
  write("tests.txthome-act.txt", "same\n");
  write("notes.txt", "a file of notes, no database at all; long enough to be read as one\n");
  ASSERT_EQ(report({"--history", "h.db", "--history-run", "first"}).code, 0);
  ASSERT_EQ(report({"--history", "newer.db"}).code, 0);
  ASSERT_EQ(runIn(dir_, {"/usr/bin/sqlite3", "newer.db",
                         "UPDATE quenda_history SET value = '3' WHERE name = 'schema'"})
                .code,
            0);
  struct Case {
    std::vector<std::string> args;
    const char* message;
    bool outputs;  // the JSON summary is written all the same
  } cases[] = {
      {{"--history", "notes.txt"}, "notes.txt: not a Quenda history", true},
      {{"--history", "h.db", "--history-run", "first"},
       "h.db: the history \"default\" already holds a run \"first\"", true},
      {{"--history", "newer.db"}, "written by a newer quenda-report (schema 3)", true},
      {{"--history", "missing/h.db"}, "missing/h.db: cannot open", true},
      {{"--history", "h.db", "--history-key", "ci\x1b[2J"},
       "--history-key: the history key holds a control byte", false},
      {{"--history", "h.db", "--history-run", "r\n1"}, "--history-run: the run id holds a control byte",
       false},
      {{"--history-key", "ci"}, "--history-key needs --history", false},
  };
  for (const Case& c : cases) {
    fs::remove(dir_ / "s.json");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--check", "--json", "s.json"});
    Outcome o = report(args);
    EXPECT_EQ(o.code, 2) << c.message << ": " << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(fs::exists(dir_ / "s.json"), c.outputs) << c.message;
    if (c.outputs) {
      EXPECT_NE(read("s.json").find("\"passed\": true"), std::string::npos) << c.message;
    }
  }
  Outcome count = runIn(dir_, {"/usr/bin/sqlite3", "h.db", "SELECT count(*) FROM quenda_runs"});
  EXPECT_EQ(count.out, "1\n");
}

}  // namespace history_tests
