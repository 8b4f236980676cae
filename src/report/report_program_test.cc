// The built quenda-report as a CI job runs it: its exit codes and outputs as
// a process, with a pipe that closes early, and its JUnit and JSON files read
// back by real consumers of those formats (xmllint against a JUnit schema,
// python3-junitparser, jq).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/peers.h"
#include "tests/temp_dir.h"
#include "util/read_file.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code = -1;  // the exit code; -1 when the process did not exit by itself
  int signal = 0;
  std::string out, err;
};

// Runs `argv` (searched on PATH) in `dir`; standard output goes to a pipe
// whose reading end is closed at once when `closedStdout`.
Outcome runIn(const fs::path& dir, std::vector<std::string> argv, bool closedStdout = false) {
  fs::path outFile = dir / ".stdout", errFile = dir / ".stderr";
  int pipeEnds[2] = {-1, -1};
  if (closedStdout) {
    if (pipe(pipeEnds) != 0) return {};
    close(pipeEnds[0]);
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int out =
        closedStdout ? pipeEnds[1] : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    signal(SIGPIPE, SIG_DFL);  // as a shell starts it
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (closedStdout) close(pipeEnds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome outcome;
  if (WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  std::string reason;
  if (!closedStdout) quenda::readFileBytes(outFile, outcome.out, reason);
  quenda::readFileBytes(errFile, outcome.err, reason);
  return outcome;
}

bool installed(const std::string& program) { return access(program.c_str(), X_OK) == 0; }

class ReportProgramTest : public testing::Test {
 protected:
  void write(const std::string& name, const std::string& bytes) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) {
    std::string bytes, reason;
    return quenda::readFileBytes(dir_ / name, bytes, reason) ? bytes : "<" + reason + ">";
  }
  Outcome report(std::vector<std::string> args, bool closedStdout = false) {
    args.insert(args.begin(), QUENDA_REPORT_BINARY);
    return runIn(dir_, args, closedStdout);
  }

  // Two pods' run directories: in pod1 "news" changed (with markup and
  // bytes XML cannot hold in its reply) and "home" passed; pod2's user
  // stopped after home.
  void writeRuns() {
    write("tests.txt", "home,http://127.0.0.1/\nnews,http://127.0.0.1/news\n");
    write("pod1/TestResults.txt", "tests.txtnews,  Failed,<b>Sale & \x01 \xff \xef\xbf\xbf</b>\n");
    write("pod1/PerformanceMetrics-1.txt",
          "tests.txthome ,1 - 120\ntests.txthome ,2 - 80\ntests.txtnews ,1 - 1500\n"
          "tests.txtnews ,2 - 1700\n");
    write("pod1/tests.txthome-exp.txt", "home\n");
    write("pod1/tests.txthome-act.txt", "home\n");
    write("pod1/tests.txtnews-exp.txt", "<h1>News</h1>\n<b>Offer</b>\n");
    write("pod1/tests.txtnews-act.txt", "<h1>News</h1>\n<b>Sale & \x01 \xff \xef\xbf\xbf</b>\n");
    write("pod2/TestResults.txt", "");
    write("pod2/PerformanceMetrics-1.txt", "tests.txthome ,1 - 90\ntests.txthome ,2 - 95\n");
    write("pod2/tests.txthome-exp.txt", "home\n");
    write("pod2/tests.txthome-act.txt", "home\n");
  }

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
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(read("r.html").ends_with("</html>\n"));
  EXPECT_TRUE(read("s.json").ends_with("}\n"));
}

// A full disk behind standard output is an error of the report itself,
// whatever it found: exit code 2, also when --check found a failure.
TEST_F(ReportProgramTest, AFailedWriteToStandardOutputIsAnError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  writeRuns();
  for (std::string args : {"pod2", "--check pod1 pod2"}) {
    Outcome o = runIn(dir_, {"/bin/sh", "-c", "exec \"$0\" " + args + " >/dev/full",
                             QUENDA_REPORT_BINARY});
    EXPECT_EQ(o.code, 2) << args << ": " << o.err;
    EXPECT_NE(o.err.find("cannot write to standard output"), std::string::npos) << o.err;
  }
}

TEST_F(ReportProgramTest, ADeviceAsInputIsAnErrorNotACrash) {
  writeRuns();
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
  struct Query {
    const char* filter;
    const char* answer;
  } queries[] = {
      {".format, .formatVersion", "\"quenda-report\"\n1"},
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
    Outcome jq = runIn(dir_, {"/usr/bin/jq", "-c", q.filter, "summary.json"});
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
  Outcome o = report({"--check", "--baseline", "base", "--max-slowdown", "10", "--markdown",
                      "summary.md", "run"});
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
                      "\"Against the baseline\"]"),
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
