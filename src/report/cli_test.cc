/*
 * Runs quenda-report in process, through runReport, over small run directories that each test
 * builds, and checks the exit code, the text on both streams and the files written. A test first
 * writes its inputs through the fixture, then calls run(), then reads out_ and err_, which hold
 * the latest run alone. Expected strings are often matched with their column padding and line
 * order, so a change of layout shows up here as well as a change of figures. TimingGatesTest and
 * ReplayRecordsTest build on the same fixture and add the runs that the duration limits, baseline
 * comparisons and microsecond records need.
 */
#include "report/cli.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "runfiles/replay_records.h"
#include "tests/temp_dir.h"
#include "util/read_file.h"

namespace quenda::report {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A play run's files in a fresh directory of their own.
class ReportCliTest : public testing::Test {
 protected:
  // Replaces the whole file when it exists already, which lets a test rewrite one input between
  // two runs. No error is checked here: a write that failed would show later, in the run's own
  // messages.
  void write(const std::string& name, const std::string& bytes) {
    // Names such as "pod1/TestResults.txt" need their directory first; for a plain name the parent
    // is dir_ itself and nothing happens.
    fs::create_directories((dir_ / name).parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any run() reads it. Binary mode keeps "\r\n" and a missing last newline exactly as
    // the test spells them.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  // A file that cannot be read comes back as its reason in angle brackets instead of failing the
  // test here, so that the caller's expectation fails and prints why.
  std::string read(const std::string& name) {
    std::string reason;
    std::string bytes;
    return readFileBytes(dir_ / name, bytes, reason) ? bytes : "<" + reason + ">";
  }

  // A run with one failing test, "login", and one passing, "home".
  void writePlayRun() {
    // A test's key is the workspace argument with the test name put straight behind it:
    // "tests.txt" and "login" give "tests.txtlogin". A results line is that key, ",  Failed," with
    // two blanks, and then what the reply held instead.
    write("TestResults.txt", "tests.txtlogin,  Failed,Welcome back\n");
    // One line for each replay: key, blank and comma, iteration, " - ", whole milliseconds.
    // "login" has two replays and "home" one, so with a workspace and the default number of
    // iterations, 2, "home" is one replay short.
    write("PerformanceMetrics-1.txt",
          "tests.txthome ,1 - 20\ntests.txtlogin ,1 - 130\ntests.txtlogin ,2 - 110\n");
    write("tests.txthome-exp.txt", "home\n");
    write("tests.txthome-act.txt", "home\n");
    // The two sides differ in the second line alone. The empty third line gives a diff some
    // context after the change.
    write("tests.txtlogin-exp.txt", "Hello\nWelcome\n\n");
    write("tests.txtlogin-act.txt", "Hello\nWelcome back\n\n");
  }

  // Names in `args` are relative to dir_, which is passed as the working directory, so no test
  // depends on where the test program was started. Both streams are replaced on each call: check
  // what one run printed before starting the next.
  int run(std::vector<std::string> args) {
    std::ostringstream out, err;
    int code = runReport(args, dir_, out, err);
    out_ = out.str();
    err_ = err.str();
    return code;
  }

  // Must stay declared before dir_: members are initialised in the order of their declaration, and
  // dir_ takes its path from this one.
  quenda::test::TempDir scratch_{"quenda-report"};
  fs::path dir_ = scratch_.path();
  std::string out_, err_;
};

// The usage text, as --help prints it and as the man page's check and
// scripts read it: each option's help in its column, a long synopsis with
// its help below.
constexpr const char* kUsageText =
    "Usage: quenda-report [OPTIONS] [RUN_DIR ...]\n"
    "Reports what play runs found: per test its replays, changed lines and durations,\n"
    "and a verdict. Each RUN_DIR (default the current directory) holds a play run's\n"
    "TestResults.txt, its PerformanceMetrics-*.txt (one per user) and its reply files.\n"
    "  --workspace FILE     the workspace file: every test of it must have its replays\n"
    "                       (twice: the old and the new side of an interleaved run)\n"
    "  --iterations N       replays per test and user (default the most in the metrics)\n"
    "  --workspace-arg ARG  the workspace argument the play run was given (default FILE,\n"
    "                       or its file name when only that fits the run files)\n"
    "  --ignore REGEX       mask every match of REGEX in every test's replies\n"
    "  --ignore-for TEST REGEX  the same for one test (its key, as the table shows it)\n"
    "  --ignore-file FILE   masks from FILE: one RE2 pattern a line, # comments,\n"
    "                       a line [TEST] starts the patterns for that test only\n"
    "  --header NAME        compare the reply header NAME with the recording's too\n"
    "                       (repeatable; the status, the final URL and Content-Type\n"
    "                       always are)\n"
    "  --compare=lines      compare JSON replies by lines too, not as canonical JSON\n"
    "  --learn-masks FILE   write masks for what varied between the replays to FILE\n"
    "  --diff               print a unified diff of every test whose replies differ\n"
    "  --per-user           print each test's figures per user as well\n"
    "  --html FILE          write a self-contained HTML page\n"
    "  --junit FILE         write JUnit XML: one testsuite per run, one testcase per test\n"
    "  --json FILE          write the whole summary as JSON (- for standard output)\n"
    "  --markdown FILE      write the verdict, failing tests, baseline and paired tables as\n"
    "                       GitHub-flavoured Markdown (for $GITHUB_STEP_SUMMARY)\n"
    "  --check              exit with 1 when a test failed or missed replays\n"
    "  --max STAT=MS        fail a test whose STAT (min, median, p90, p99 or max, over\n"
    "                       all users) is over MS; TEST:STAT=MS for one test (repeatable)\n"
    "  --max-file FILE      the same limits from FILE, one a line, # comments\n"
    "  --baseline PATH      compare the durations with an earlier run: its metrics file,\n"
    "                       or its run directory (every PerformanceMetrics-*.txt pooled)\n"
    "  --alpha P            the significance level of the comparison (default 0.05)\n"
    "  --max-slowdown PERCENT  fail a test whose median is significantly slower than\n"
    "                       the baseline's (or whose new side is slower than its old\n"
    "                       side's, in an interleaved run) by more than PERCENT\n"
    "  --paired OLD_ARG NEW_ARG  test the replays of the two workspace arguments as\n"
    "                       pairs (found by themselves in the Pairs-*.jsonl of an\n"
    "                       interleaved run)\n"
    "  --min-shift-ms MS    ... and by at least MS ms of shift (default 1)\n"
    "  --allow-inconclusive  a test the comparison cannot judge is a note, not a failure\n"
    "  --history STORE      add this run to the history in STORE (an SQLite file, made\n"
    "                       when missing, or a postgresql:// URL) and judge each test\n"
    "                       against its own history's last stable stretch\n"
    "  --history-key KEY    the history to add to (default the workspace's file name):\n"
    "                       one for each machine class or branch\n"
    "  --history-run ID     this run's id in the history (default its UTC time and host)\n"
    "  --history-settings TEXT\n"
    "                       the play run's options: a change of them starts a new stretch\n"
    "  --history-timeout SECONDS\n"
    "                       wait up to SECONDS for the store's other writers (default 60)\n"
    "  --results FILE, --metrics FILE (repeatable), --replies DIR\n"
    "                       the files of one run, named one by one instead of RUN_DIR\n"
    "  --version, --help, -h\n"
    "Exit codes: 0 passed (or no --check), 1 --check found a failure, 2 the inputs\n"
    "cannot be read or are damaged, or an option is wrong.\n";

// The two checks complement each other: usageMismatches() compares the usage text with the option
// table, and kUsageText pins the wording and the columns byte for byte. An option that is added or
// reworded therefore needs its line changed in kUsageText too.
TEST_F(ReportCliTest, HelpPrintsTheUsageText) {
  // It lists exactly the options that the command line takes.
  EXPECT_EQ(quenda::report::usageMismatches(), std::vector<std::string>{});
  // The directory is empty here, so exit code 0 also shows that help is answered without any run
  // files.
  for (const char* help : {"--help", "-h"}) {
    EXPECT_EQ(run({help}), 0) << help;
    EXPECT_EQ(out_, kUsageText) << help;
    EXPECT_EQ(err_, "") << help;
  }
}

// A wrong command line is named, followed by the usage text; `--` ends the
// options, so that a run directory may look like one.
TEST_F(ReportCliTest, ReadsTheCommandLineAsTheUsageSays) {
  // The last two rows are the ones without the usage text. In the first of them "--check" follows
  // "--", so it is taken for a run directory, which does not exist. In the second the option
  // itself is well formed and what is refused is the combination, a workspace argument without a
  // workspace.
  struct Case {
    std::vector<std::string> args;
    // Without the "quenda-report: " prefix, and it may be just the beginning of that line.
    std::string message;  // the first line on standard error
    bool usage;           // the usage text follows it
  } cases[] = {
      {{"--iterations"}, "--iterations needs a value", true},
      {{"--iterations=0"}, "--iterations \"0\" is not a positive integer", true},
      {{"--help=x"}, "--help takes no value", true},
      {{"--check=yes"}, "--check takes no value", true},
      {{"-x"}, "unknown argument \"-x\"", true},
      {{"--chekc=yes"}, "unknown argument \"--chekc=yes\"", true},
      {{"--paired", "old"}, "--paired takes two arguments: OLD_ARG NEW_ARG", true},
      {{"--paired=old", "new", "x"}, "--paired takes two arguments: OLD_ARG NEW_ARG", true},
      {{"--paired", "a", "a"}, "--paired names the same workspace argument twice", true},
      {{"--ignore-for", "t.txta"}, "--ignore-for takes two arguments: TEST REGEX", true},
      {{"--compare=words"}, "--compare \"words\" is neither auto nor lines", true},
      {{"--header", "Cache Control"}, "--header takes the name of a reply header", true},
      {{"--", "--check"}, "--check: cannot list the run directory", false},
      {{"--workspace-arg=x"}, "--workspace-arg needs --workspace", false},
  };
  // run() takes its arguments by value, so the row stays intact for the failure messages.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(run(c.args), 2);
    EXPECT_TRUE(err_.starts_with("quenda-report: " + c.message)) << err_;
    // Compared with the flag instead of asserted, so that a usage text printed where none is due
    // fails as well.
    EXPECT_EQ(err_.ends_with(kUsageText), c.usage) << err_;
    EXPECT_EQ(out_, "");
  }
}

// Fixes the order of precedence of the three codes. Damage in the files or a wrong option gives 2,
// with --check or without it; a failed test or a missing replay gives 1, and that under --check
// alone; what remains is 0. One row has a results line and no --check, and exits with 0.
TEST_F(ReportCliTest, ExitCodes) {
  // A metrics or results text without its last newline counts as cut off even if its last line can
  // be parsed: "t.txta ,2 - 5" might be the start of "t.txta ,2 - 57". In the row with the mask,
  // "at 12:07" in the results line and "at 11:58" in the recording are equal once the times are
  // masked, so the Failed line no longer fails the run. The value 2147483648 is one more than a
  // signed 32-bit integer can hold.
  struct Case {
    const char* name;
    // The bytes of TestResults.txt and PerformanceMetrics-1.txt for this row. Where "--workspace
    // t.txt" is given, they are held against a workspace of one test, a: one replay out of
    // --iterations=2 gives 1, while two replays without --iterations make 2 the number due, and
    // pass.
    std::string results, metrics;
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {"no results line, --check", "", "t.txta ,1 - 5\n", {"--check"}, 0},
      {"a results line, --check", "t.txta,  Failed,x\n", "t.txta ,1 - 5\n", {"--check"}, 1},
      {"a results line with an empty actual part", "t.txta,  Failed,\n", "", {"--check"}, 1},
      {"a results line, no --check", "t.txta,  Failed,x\n", "t.txta ,1 - 5\n", {}, 0},
      {"a results line that a mask accounts for",
       "t.txta,  Failed,at 12:07\n",
       "t.txta ,1 - 5\n",
       {"--check", "--ignore", "[0-9]+:[0-9]+"},
       0},
      {"a line that cannot be parsed", "", "t.txta ,1 - 5\nt.txta ,x - 5\n", {"--check"}, 2},
      {"a metrics file cut off mid-line", "", "t.txta ,1 - 5\nt.txta ,2 - 5", {"--check"}, 2},
      {"a results file cut off mid-line", "t.txta,  Failed,x", "t.txta ,1 - 5\n", {}, 2},
      {"a missing replay",
       "",
       "t.txta ,1 - 5\n",
       {"--check", "--workspace", "t.txt", "--iterations=2"},
       1},
      {"all replays there",
       "",
       "t.txta ,1 - 5\nt.txta ,2 - 5\n",
       {"--check", "--workspace", "t.txt"},
       0},
      {"an unknown option", "", "", {"--chek"}, 2},
      {"an option without its value", "", "", {"--html"}, 2},
      {"--iterations that is no number", "", "", {"--workspace", "t.txt", "--iterations", "3x"}, 2},
      {"--iterations beyond what a run makes",
       "",
       "",
       {"--workspace", "t.txt", "--iterations", "2147483648"},
       2},
      {"--iterations without --workspace", "", "", {"--iterations", "3"}, 2},
      {"a pattern RE2 refuses", "", "", {"--ignore", "visitor [0-9"}, 2},
      {"--ignore-for with one argument", "", "", {"--ignore-for", "t.txta"}, 2},
      {"--version", "", "", {"--version"}, 0},
  };
  // Shared by all rows. The two sides are equal, so a row that exits with 1 does so for its
  // results line or its missing replay, not for a difference between the reply files.
  write("t.txta-exp.txt", "at 11:58\n");
  write("t.txta-act.txt", "at 11:58\n");
  write("t.txt", "a,http://127.0.0.1/a\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are written for every row, empty ones too: this replaces what the row before
    // left, and a missing TestResults.txt would itself end in exit code 2.
    write("TestResults.txt", c.results);
    write("PerformanceMetrics-1.txt", c.metrics);
    EXPECT_EQ(run(c.args), c.code) << err_;
  }
}

// One damaged line in each file, with good lines around it. The good lines are still counted and
// reported, but the exit code is 2 and not 1, although the results file also has a valid Failed
// line under --check: damage outranks a failure.
TEST_F(ReportCliTest, SkipsAndNamesABadLineReportsTheRest) {
  write("TestResults.txt", "t.txta,  Failed,x\nno mark here\n");
  // The second line breaks off after " - ", with its newline in place, so it is reported for its
  // empty duration and not as a file cut short.
  write("PerformanceMetrics-u.txt", "t.txta ,1 - 5\nt.txta ,2 - \nt.txtb ,1 - 6\n");
  write("t.txta-exp.txt", "y\n");
  write("t.txta-act.txt", "y\n");
  EXPECT_EQ(run({"--check", "--json", "summary.json"}), 2);
  // Compared as a whole: these messages carry the file and line and no program name in front, and
  // the metrics file's come before the results file's.
  EXPECT_EQ(err_,
            "PerformanceMetrics-u.txt:2: the duration \"\" is not an integer\n"
            "TestResults.txt:2: no \",  Failed,\" after the test name\n");
  // Two replays are left of three metrics lines, one for t.txta and one for t.txtb, and one
  // results line of two.
  EXPECT_NE(out_.find("2 tests, 2 replays, 0 changed lines, 1 results line\n"), std::string::npos)
      << out_;
  // The verdict says so too, so that no reader of the files takes the run
  // for passed.
  EXPECT_NE(out_.find("Verdict: FAILED\n"), std::string::npos) << out_;
  EXPECT_NE(out_.find("2 damaged lines or inputs in the run files"), std::string::npos) << out_;
  EXPECT_NE(read("summary.json").find("\"damaged\": [\n    \"PerformanceMetrics-u.txt:2: "),
            std::string::npos)
      << read("summary.json");
}

// The part of the file name between "PerformanceMetrics-" and ".txt" is the user. The metrics
// files of a directory are found by that pattern unless --metrics names them.
TEST_F(ReportCliTest, ReadsEveryMetricsFile) {
  write("TestResults.txt", "");
  // An existing but empty results file is fine; having no metrics file at all is what ends this
  // run.
  EXPECT_EQ(run({}), 2);
  EXPECT_NE(err_.find("no PerformanceMetrics-*.txt in ."), std::string::npos) << err_;

  write("PerformanceMetrics-5.txt", "t.txta ,1 - 5\n");
  // There are no reply files for t.txta, and that is no error as long as no results line says that
  // the test failed. FailedLinesWithoutReplyFilesAreAnError has the other case.
  EXPECT_EQ(run({}), 0) << err_;
  EXPECT_NE(out_.find("t.txta "), std::string::npos);

  // Several users in one directory: each test over all users, and per user
  // on request.
  write("PerformanceMetrics-10.txt", "t.txta ,1 - 7\nt.txtb ,1 - 9\n");
  EXPECT_EQ(run({"--per-user"}), 0) << err_;
  // The pooled durations of t.txta are 5 and 7 and the median shown is 5: with an even count the
  // lower of the two middle values is taken, not their mean, 6.
  EXPECT_NE(out_.find("t.txta        2              0              0       5          5       7"),
            std::string::npos)
      << out_;
  // User 5 comes before user 10, as numbers are ordered; sorted as text, "10" would come first.
  EXPECT_NE(
      out_.find("Per user:\ntest    user  replays  min ms  median ms  p90 ms  p99 ms  max ms\n"
                "t.txta  5           1       5          5       5       5       5\n"
                "t.txta  10          1       7          7       7       7       7\n"
                "t.txtb  10          1       9          9       9       9       9\n"),
      std::string::npos)
      << out_;

  // Naming one metrics file replaces the search for the others. The total below shows it: one
  // replay each of t.txta and t.txtb makes 2, and with user 5's file it would be 3.
  EXPECT_EQ(run({"--metrics", "PerformanceMetrics-10.txt"}), 0) << err_;
  EXPECT_NE(out_.find("t.txtb "), std::string::npos);
  EXPECT_NE(out_.find("2 tests, 2 replays"), std::string::npos) << out_;
}

// The run driver stops at a request error, and a play run of 0 iterations
// replays nothing: only the workspace tells which tests should have run.
TEST_F(ReportCliTest, ChecksTheRunAgainstTheWorkspace) {
  std::string workspace, metrics;
  // Pages 1 to 4 get three replays each, which makes 12, and page 5 gets one more below, 13 in
  // all. Pages 6 to 17 are in the workspace and nowhere in the metrics.
  for (int i = 1; i <= 17; ++i) {
    workspace += "page" + std::to_string(i) + ",http://127.0.0.1/" + std::to_string(i) + "\n";
    if (i < 5)
      for (int iteration = 1; iteration <= 3; ++iteration)
        metrics +=
            "tests.txtpage" + std::to_string(i) + " ," + std::to_string(iteration) + " - 9\n";
  }
  metrics += "tests.txtpage5 ,1 - 9\n";
  write("tests.txt", workspace);
  write("TestResults.txt", "");
  write("PerformanceMetrics-1.txt", metrics);
  // The metrics alone cannot show that pages 6 to 17 are absent, so the check passes and the
  // report prints a note that this was not checked.
  EXPECT_EQ(run({"--check"}), 0) << "without the workspace, nothing tells";
  EXPECT_NE(out_.find("Note: not checked whether every test ran"), std::string::npos) << out_;

  EXPECT_EQ(run({"--check", "--workspace", "tests.txt"}), 1) << err_;
  // The most replays that any test has is 3, so 17 tests times 3, or 51, are due and 13 are there.
  EXPECT_NE(out_.find("17 tests, 13 of 51 replays"), std::string::npos) << out_;
  EXPECT_NE(out_.find("Missing replays:\n  tests.txtpage5: user 1: iterations 2-3\n"
                      "  tests.txtpage6: user 1: no replay\n"),
            std::string::npos)
      << out_;
  // Pages 5 to 17 are 13 tests with something missing. The verdict names the first five and counts
  // the other 8, which keeps the line short for a large workspace.
  EXPECT_NE(
      out_.find("Verdict: FAILED\n  13 tests with missing replays: tests.txtpage5, "
                "tests.txtpage6, tests.txtpage7, tests.txtpage8, tests.txtpage9 and 8 more\n"),
      std::string::npos)
      << out_;

  // With an empty metrics file there is no largest count to take as the default. An explicit 3
  // still makes 51 due; without it one replay of each test is due, since a default of 0 would let
  // a run that replayed nothing pass.
  write("PerformanceMetrics-1.txt", "");
  EXPECT_EQ(run({"--check", "--workspace", "tests.txt", "--iterations", "3"}), 1) << err_;
  EXPECT_NE(out_.find("17 tests, 0 of 51 replays"), std::string::npos) << out_;
  EXPECT_EQ(run({"--check", "--workspace", "tests.txt"}), 1)
      << "0 iterations: 1 replay each is due";
}

// One directory per pod or machine, as a gather job collects them.
TEST_F(ReportCliTest, ReportsSeveralRunDirectories) {
  // The workspace file lies in the working directory, outside both run directories. The keys
  // inside them still begin with "w.txt", the argument that the play runs were given.
  write("w.txt", "a,http://127.0.0.1/a\nb,http://127.0.0.1/b\n");
  for (std::string pod : {"pod1", "pod2"}) {
    // User 1 of each pod is complete: two tests with two replays each, four lines.
    write(pod + "/TestResults.txt", "");
    write(pod + "/PerformanceMetrics-1.txt",
          "w.txta ,1 - 10\nw.txta ,2 - 12\nw.txtb ,1 - 20\nw.txtb ,2 - 22\n");
    for (std::string test : {"a", "b"}) {
      write(pod + "/w.txt" + test + "-exp.txt", "same\n");
      write(pod + "/w.txt" + test + "-act.txt", "same\n");
    }
  }
  // The second pod's second user stopped after its first replay of a.
  write("pod2/PerformanceMetrics-2.txt", "w.txta ,1 - 30\n");
  // Kept in a variable because the same command is run three times while the files under it
  // change. The last directory is written with a slash at the end, yet the report calls it "pod2".
  std::vector<std::string> gather = {"--check", "--workspace", "w.txt",  "--iterations", "2",
                                     "--junit", "junit.xml",   "--json", "summary.json", "pod1",
                                     "pod2/"};
  EXPECT_EQ(run(gather), 1) << err_;
  // Users are counted for each run: one in pod1 and two in pod2, times 2 tests, times 2
  // iterations, makes 12 due. There are 4 + 4 + 1 = 9, so 3 are missing: the second replay of a
  // and both replays of b.
  EXPECT_NE(out_.find("2 tests, 9 of 12 replays"), std::string::npos) << out_;
  EXPECT_NE(out_.find("  w.txta: run pod2, user 2: iterations 2\n"
                      "  w.txtb: run pod2, user 2: no replay\n"),
            std::string::npos)
      << out_;
  // Both failures are charged to the suite of pod2, where the replays are missing.
  EXPECT_NE(read("junit.xml").find("<testsuite name=\"pod2\" tests=\"2\" failures=\"2\""),
            std::string::npos)
      << read("junit.xml");
  EXPECT_NE(read("summary.json").find("\"missingReplays\": 3"), std::string::npos);

  // User 2 of pod2 is now complete, which brings the count to 12 of 12. The reports of the earlier
  // run are overwritten without complaint, as they are outputs and not among the files read.
  write("pod2/PerformanceMetrics-2.txt",
        "w.txta ,1 - 30\nw.txta ,2 - 31\nw.txtb ,1 - 40\nw.txtb ,2 - 41\n");
  EXPECT_EQ(run(gather), 0) << err_ << out_;
  // A change in one pod's reply fails that pod's test.
  write("pod1/w.txtb-act.txt", "other\n");
  gather.push_back("--diff");
  EXPECT_EQ(run(gather), 1) << err_;
  EXPECT_NE(out_.find("\n--- pod1/w.txtb-exp.txt\n+++ pod1/w.txtb-act.txt\n"), std::string::npos)
      << out_;
  // Added to a command that already names run directories. The two ways of naming the inputs
  // exclude each other, so this is a wrong command line, code 2, and no longer the failed check of
  // the run before.
  gather.insert(gather.end(), {"--results", "pod1/TestResults.txt"});
  EXPECT_EQ(run(gather), 2) << "the files of one run or run directories, not both";
}

// Patterns above the first [TEST] line hold for all tests, those below it for that test alone.
TEST_F(ReportCliTest, MasksFromAFileWithSections) {
  write("TestResults.txt",
        "t.txtnews,  Failed,visitor 9 at 12:01\nt.txthome,  Failed,Hi 9 at 12:01\n");
  write("PerformanceMetrics-1.txt", "t.txtnews ,1 - 5\nt.txthome ,1 - 5\n");
  write("t.txtnews-exp.txt", "visitor 1 at 11:58\n");
  write("t.txtnews-act.txt", "visitor 9 at 12:01\n");
  write("t.txthome-exp.txt", "Hi 1 at 11:58\n");
  write("t.txthome-act.txt", "Hi 9 at 12:01\n");
  // The "\r" at the end of a line must not become part of the pattern, or the time pattern would
  // match nothing in these replies. The empty line and the line of blanks must not become patterns
  // either.
  write("masks.txt",
        "# times on every page\r\n[0-9]+:[0-9]+\r\n\n   \n[t.txtnews]\nvisitor [0-9]+\n");
  // For t.txtnews both the time and the visitor number are masked, which leaves 0 changed lines.
  // For t.txthome the time alone is masked, and "Hi 1" against "Hi 9" remains: one line removed
  // and one added, shown as 2.
  EXPECT_EQ(run({"--check", "--ignore-file", "masks.txt"}), 1) << err_;
  EXPECT_NE(out_.find("t.txtnews        1              0"), std::string::npos) << out_;
  EXPECT_NE(out_.find("t.txthome        1              2"), std::string::npos) << out_;
  // Masks from the file and from the command line add up: the time comes from the one, "Hi [0-9]"
  // from the other, and the page needs both to pass.
  EXPECT_EQ(run({"--check", "--ignore-file", "masks.txt", "--ignore-for", "t.txthome", "Hi [0-9]"}),
            0)
      << out_;

  write("masks.txt", "ok\n[t.txtnews]\nvisitor (\n");
  EXPECT_EQ(run({"--check", "--ignore-file", "masks.txt"}), 2);
  EXPECT_NE(err_.find("quenda-report: masks.txt:3: the pattern \"visitor (\" cannot be used: "),
            std::string::npos)
      << err_;
  EXPECT_EQ(out_, "");
}

// Inputs that are no run files: each is refused with a message and exit
// code 2, none hangs the report or makes it run out of memory.
TEST_F(ReportCliTest, RefusesInputsThatAreNoRegularFiles) {
  write("TestResults.txt", "");
  write("PerformanceMetrics-1.txt", "t.txta ,1 - 5\n");
  // Opening a FIFO for reading blocks until somebody writes to it, and nobody does here, so the
  // kind of file must be found out before the open. ASSERT stops the test at once if the FIFO
  // cannot be made, as the rows below need it.
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "dir");
  // /dev/zero never comes to an end, so reading it as a whole would not finish. An absolute name
  // like this replaces the working directory when the two are joined.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--metrics", "/dev/zero"}, "/dev/zero: is a character device, not a regular file"},
      {{"--metrics", "fifo"}, "fifo: is a FIFO, not a regular file"},
      {{"--results", "dir"}, "dir: is a directory, not a regular file"},
      {{"--workspace", "fifo"}, "fifo: is a FIFO, not a regular file"},
      {{"--ignore-file", "/dev/zero"}, "/dev/zero: is a character device, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    EXPECT_EQ(run(c.args), 2);
    // The whole of standard error is compared, so the first refusal has to be the only message.
    EXPECT_EQ(err_, "quenda-report: " + c.message + "\n");
  }
  // A reply file in the way.
  fs::create_symlink("/dev/zero", dir_ / "t.txta-act.txt");
  // The link is followed and the device behind it is refused. The line has no program name in
  // front, like the damaged lines of a run file, and the expected side, which does not exist here
  // either, is not mentioned.
  EXPECT_EQ(run({"--check"}), 2);
  EXPECT_EQ(err_, "t.txta-act.txt: is a character device, not a regular file\n");
}

// The metrics file is there, though empty, so the missing results file is the only problem. An
// empty TestResults.txt means that no test failed; a missing one must not be read that way.
TEST_F(ReportCliTest, NamesAFileThatCannotBeRead) {
  write("PerformanceMetrics-1.txt", "");
  EXPECT_EQ(run({"--check"}), 2);
  EXPECT_EQ(err_, "quenda-report: TestResults.txt: cannot read: No such file or directory\n");
  EXPECT_EQ(out_, "");
}

TEST_F(ReportCliTest, DiffsOnlyTestsWhoseRepliesDiffer) {
  writePlayRun();
  EXPECT_EQ(run({"--diff"}), 0) << err_;
  // The hunk covers three lines on each side, "Hello", the changed line and the empty line, hence
  // -1,3 +1,3. The empty line appears as a single blank, the mark of a context line.
  EXPECT_NE(out_.find("\n--- tests.txtlogin-exp.txt\n+++ tests.txtlogin-act.txt\n"
                      "@@ -1,3 +1,3 @@\n Hello\n-Welcome\n+Welcome back\n \n"),
            std::string::npos)
      << out_;
  // The two sides of "home" are equal, so not even the file names of a diff may appear.
  EXPECT_EQ(out_.find("tests.txthome-exp.txt"), std::string::npos);
}

// No --replies is given in the first run, so the reply files are taken from the directory of the
// results file, run/, and not from the working directory.
TEST_F(ReportCliTest, RepliesAreLookedForBesideTheResultsFile) {
  write("run/TestResults.txt", "");
  write("run/PerformanceMetrics-1.txt", "t.txta ,1 - 5\n");
  write("run/t.txta-act.txt", "new\n");  // never recorded: the expected side is missing
  EXPECT_EQ(
      run({"--results", "run/TestResults.txt", "--metrics=run/PerformanceMetrics-1.txt", "--diff"}),
      0)
      << err_;
  // The missing side counts as empty, which gives the range -0,0, and its header line carries the
  // reason that it could not be read.
  EXPECT_NE(out_.find("--- t.txta-exp.txt (No such file or directory)\n+++ t.txta-act.txt\n"
                      "@@ -0,0 +1,1 @@\n+new\n"),
            std::string::npos)
      << out_;

  // Now the reply lies in the working directory and no longer beside the results file, so it can
  // be found only through --replies.
  fs::rename(dir_ / "run/t.txta-act.txt", dir_ / "t.txta-act.txt");
  EXPECT_EQ(run({"--results", "run/TestResults.txt", "--metrics=run/PerformanceMetrics-1.txt",
                 "--replies", ".", "--diff"}),
            0);
  EXPECT_NE(out_.find("+new\n"), std::string::npos) << out_;
}

TEST_F(ReportCliTest, FailedLinesWithoutReplyFilesAreAnError) {
  write("TestResults.txt", "t.txta,  Failed,x\n");
  write("PerformanceMetrics-1.txt", "t.txta ,1 - 5\n");
  // The results file says that the reply differed, but there is no reply to show or compare. That
  // is a problem with the inputs, so the code is 2 even without --check.
  EXPECT_EQ(run({"--diff"}), 2);
  EXPECT_NE(err_.find("t.txta-act.txt: cannot read: No such file or directory"), std::string::npos)
      << err_;
}

TEST_F(ReportCliTest, WritesItsFilesAndLeavesItsInputsAlone) {
  writePlayRun();
  write("tests.txt", "home,http://127.0.0.1/\nlogin,http://127.0.0.1/login\n");
  // Names and bytes of all the inputs before the first run, compared after the runs that write and
  // again after those that must refuse.
  std::vector<std::pair<std::string, std::string>> before;
  for (const auto& entry : fs::directory_iterator(dir_))
    before.emplace_back(entry.path().filename(), read(entry.path().filename()));

  EXPECT_EQ(run({"--html", "report.html", "--junit", "junit.xml", "--json", "summary.json",
                 "--workspace", "tests.txt", "--check"}),
            1)
      << err_;
  // --json also writes the samples file, whose name is made from the summary's: "summary.json"
  // gives "summary.samples.jsonl". It is announced before the summary itself.
  EXPECT_NE(out_.find("Wrote report.html\nWrote junit.xml\nWrote summary.samples.jsonl\n"
                      "Wrote summary.json\n"),
            std::string::npos)
      << out_;
  EXPECT_NE(read("report.html").find("<table id=\"summary\">"), std::string::npos);
  EXPECT_TRUE(read("junit.xml").starts_with("<?xml"));
  EXPECT_TRUE(read("summary.json").starts_with("{"));
  for (const auto& [name, bytes] : before) EXPECT_EQ(read(name), bytes) << name;
  // No name with ".tmp" in it may be left in the directory once the reports are written.
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();

  // Just the workspace file is named as an input on this command line. The results file and the
  // reply file are read because they are found in the working directory, and must be protected all
  // the same.
  for (std::string input : {"TestResults.txt", "tests.txtlogin-act.txt", "tests.txt"})
    for (std::string option : {"--html", "--junit", "--json"}) {
      // Refused with code 2 before anything is written; the comparison with `before` further down
      // proves that the inputs kept their bytes.
      EXPECT_EQ(run({option, input, "--workspace", "tests.txt"}), 2);
      EXPECT_NE(err_.find(input + ": is one of the files read; not overwritten"), std::string::npos)
          << err_;
    }
  EXPECT_EQ(run({"--html", "out", "--json", "out"}), 2);
  EXPECT_NE(err_.find("out: named for two outputs"), std::string::npos) << err_;
  // The samples file beside the summary is an output of its own.
  EXPECT_EQ(run({"--html", "s.samples.jsonl", "--json", "s.json"}), 2);
  EXPECT_NE(err_.find("s.samples.jsonl: named for two outputs"), std::string::npos) << err_;
  for (const auto& [name, bytes] : before) EXPECT_EQ(read(name), bytes) << name;

  // The JSON alone on standard output, for a pipe into another tool.
  EXPECT_EQ(run({"--json", "-"}), 0) << err_;
  EXPECT_TRUE(out_.starts_with("{\n  \"format\": \"quenda-report\",\n")) << out_;
  EXPECT_EQ(out_.find("Verdict:"), std::string::npos);
}

// Two runs of the same site: "slow" got clearly slower, "home" merely varies,
// "gone" is only in the baseline and "new" only in this run. The baseline
// directory holds two users, whose durations are pooled.
class TimingGatesTest : public ReportCliTest {
 protected:
  // Each median below is the fifth of ten sorted values: 29 ms for home now against 28 ms before,
  // 301 ms for slow against 251 ms. Several expectations quote these figures, so a change to the
  // formulas here changes those as well.
  void SetUp() override {
    std::string now, user1, user2;
    for (int i = 1; i <= 10; ++i) {
      std::string it = " ," + std::to_string(i) + " - ";
      now += "t.txthome" + it + std::to_string(19 + 2 * i) + "\n";         // 21, 23, ... 39
      now += "t.txtslow" + it + std::to_string(300 + i % 4) + "\n";         // 300-303
      now += "t.txtnew" + it + "7\n";
      user1 += "t.txthome" + it + std::to_string(18 + 2 * i) + "\n";       // 20, 22, ... 38
      user1 += "t.txtslow" + it + std::to_string(250 + i % 3) + "\n";      // 250-252
      user1 += "t.txtgone" + it + "9\n";
      // Five more replays of slow, all 251 ms. Pooled with user 1's ten they make 15 values (250
      // three times, 251 nine times, 252 three times), and the median stays 251.
      if (i <= 5) user2 += "t.txtslow" + it + std::to_string(251) + "\n";
    }
    write("TestResults.txt", "");
    write("PerformanceMetrics-1.txt", now);
    write("before/TestResults.txt", "");
    write("before/PerformanceMetrics-1.txt", user1);
    write("before/PerformanceMetrics-2.txt", user2);
    // Equal replies on both sides, so that a test which fails here fails because of its durations.
    for (std::string test : {"home", "slow", "new"}) {
      write("t.txt" + test + "-exp.txt", "same\n");
      write("t.txt" + test + "-act.txt", "same\n");
    }
  }
  // The line of the table (or, `after` the comparison's title, of the
  // comparison) that begins with `start`.
  std::string lineOf(const std::string& start, const std::string& after = "") {
    // The newline in front of `start` ties the match to the beginning of a line. If the title in
    // `after` does not occur, the search starts at npos and finds nothing, so the caller gets the
    // "<no line ...>" text and no exception.
    size_t at = out_.find("\n" + start, after.empty() ? 0 : out_.find(after));
    if (at == std::string::npos) return "<no line " + start + ">";
    // With the newline before the line at 10 and the next one at 30, this takes 19 characters from
    // position 11, neither newline included. On a last line without a newline, substr stops at the
    // end of the text.
    return out_.substr(at + 1, out_.find('\n', at + 1) - at - 1);
  }
};

TEST_F(TimingGatesTest, ALimitFailsTheCheckNamingTheFigureAndTheLimit) {
  // The ten durations of slow, sorted, end in 302, 303, 303; the ninth is the p90, 303 ms, which
  // is over 300. For home the ninth is 37 ms.
  EXPECT_EQ(run({"--check", "--max", "p90=300"}), 1) << err_;
  EXPECT_NE(out_.find("Over a duration limit:\n"
                      "  t.txtslow: p90 303 ms is over the limit of 300 ms (p90=300)\n"
                      "Verdict: FAILED\n"
                      "  1 test over a duration limit: t.txtslow\n"),
            std::string::npos)
      << out_;
  EXPECT_TRUE(lineOf("t.txtslow").ends_with("FAILED")) << out_;
  EXPECT_TRUE(lineOf("t.txthome").ends_with("passed")) << out_;

  // A limit for one test applies to it alone, and beats the one for every test.
  EXPECT_EQ(run({"--check", "--max", "median=20", "--max", "t.txthome:median=28", "--max",
                 "t.txtslow:median=400"}),
            1);
  EXPECT_TRUE(lineOf("t.txthome").ends_with("FAILED")) << out_;
  EXPECT_TRUE(lineOf("t.txtslow").ends_with("passed")) << out_;
  EXPECT_TRUE(lineOf("t.txtnew").ends_with("passed")) << out_;
  // The verdict follows directly on the one line for home, which proves that no other test was
  // found over a limit.
  EXPECT_NE(out_.find("Over a duration limit:\n"
                      "  t.txthome: median 29 ms is over the limit of 28 ms (t.txthome:median=28)\n"
                      "Verdict: FAILED\n"),
            std::string::npos)
      << out_;
}

TEST_F(TimingGatesTest, LimitsFromAFile) {
  write("limits.txt", "# every page\nmedian=1000\r\n\n  \nt.txtslow:p99 = 250ms\n");
  EXPECT_EQ(run({"--check", "--max-file", "limits.txt"}), 1) << err_;
  EXPECT_NE(out_.find("  t.txtslow: p99 303 ms is over the limit of 250 ms (limits.txt:5)\n"),
            std::string::npos)
      << out_;
  // Both limits are for the p99 of slow, and the later one replaces the 250 ms of the file. Its
  // value is exactly the measured 303 ms, which passes: a limit must be exceeded to fail.
  EXPECT_EQ(run({"--check", "--max-file", "limits.txt", "--max", "t.txtslow:p99=303"}), 0)
      << "the last limit given wins: " << out_;
}

// A limit that names a test not in the run files is an error as well, since a misspelt key would
// otherwise never be applied and the gate would seem to hold. Options that act on the comparison
// are refused when there is no baseline to compare with.
TEST_F(TimingGatesTest, BadLimitsAndComparisonOptionsAreNamed) {
  write("limits.txt", "median=100\np95=3\n");
  // `message` may occur anywhere on standard error, so a row can give just the telling part of it.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--max", "mean=3"}, "--max: bad threshold \"mean=3\": unknown statistic \"mean\""},
      {{"--max", "median=-3"}, "is not a whole number of milliseconds"},
      {{"--max", "t.txtslow:median"}, "bad threshold \"t.txtslow:median\": no '='"},
      {{"--max-file", "limits.txt"}, "limits.txt:2: bad threshold \"p95=3\""},
      {{"--max-file", "missing.txt"}, "missing.txt: cannot read"},
      {{"--max", "t.txtsloww:median=3"},
       "t.txtsloww:median=3: no test \"t.txtsloww\" in the run files"},
      {{"--baseline", "before", "--alpha", "1.5"}, "--alpha: the significance level \"1.5\""},
      {{"--baseline", "before", "--max-slowdown", "ten"}, "--max-slowdown: the percentage \"ten\""},
      {{"--max-slowdown", "10"}, "--max-slowdown needs --baseline"},
      {{"--alpha", "0.01"}, "--alpha needs --baseline"},
      {{"--baseline", "nowhere"}, "--baseline: nowhere: cannot read: No such file or directory"},
      {{"--baseline", "t.txthome-exp.txt"}, "t.txthome-exp.txt:1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args = c.args;
    // Put in front, so that the last argument is still the one under test.
    args.insert(args.begin(), "--check");
    EXPECT_EQ(run(args), 2);
    EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
  }
}

TEST_F(TimingGatesTest, ComparesWithABaselineRunDirectory) {
  // The limit is 10 percent. slow went from 251 to 301 ms, and 50 / 251 is 19.9 percent, so it
  // fails. home, 28 to 29 ms within a spread of 18 ms, is not significant and is shown as "~".
  EXPECT_EQ(run({"--check", "--baseline", "before/", "--max-slowdown", "10"}), 1) << err_;
  // Two tests are adjusted for, home and slow, because gone and new have durations on one side
  // only and cannot be compared.
  EXPECT_NE(out_.find("Against the baseline (Mann-Whitney U, two-sided; Holm p: adjusted over 2 "
                      "tests; ~: Holm p >= 0.05;"),
            std::string::npos)
      << out_;
  // Both users of the baseline, 10 and 5 replays of slow, pooled.
  std::string slow = lineOf("t.txtslow ", "Against");
  EXPECT_TRUE(slow.starts_with("t.txtslow          251        301  +19.9%     +50.5  [+50, +51]")) << out_;
  // Holm's method multiplies the smallest of the two p values by the number of tests: 2.17e-05
  // times 2 is 4.34e-05. The last column counts the replays, 15 in the baseline and 10 in this
  // run.
  EXPECT_TRUE(slow.ends_with("2.17e-05  4.34e-05  normal     +2 (+0.8%)    15/10")) << out_;
  std::string home = lineOf("t.txthome ", "Against");
  EXPECT_TRUE(home.starts_with("t.txthome           28         29       ~")) << out_;
  EXPECT_NE(out_.find("only in the baseline (1):\n  t.txtgone\nonly in this run (1):\n  t.txtnew\n"),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("Verdict: FAILED\n  1 test slower than the baseline allows: t.txtslow\n"),
            std::string::npos)
      << out_;
  EXPECT_TRUE(lineOf("t.txthome ").ends_with("passed")) << out_;

  // Allowed more than it got slower: passes; without --max-slowdown, the
  // comparison only informs.
  EXPECT_EQ(run({"--check", "--baseline", "before", "--max-slowdown", "25%"}), 0) << out_;
  EXPECT_NE(out_.find("no test is slower than the baseline allows"), std::string::npos) << out_;
  EXPECT_EQ(run({"--check", "--baseline", "before"}), 0) << out_;
  // A single metrics file as the baseline: user 1 alone.
  EXPECT_EQ(run({"--check", "--baseline", "before/PerformanceMetrics-1.txt", "--max-slowdown",
                 "10"}),
            1);
  EXPECT_TRUE(lineOf("t.txtslow ", "Against").ends_with("10/10")) << out_;
  // At a stricter level the home change stays "~", and slow is still slower.
  EXPECT_EQ(run({"--check", "--baseline", "before", "--alpha", "0.001", "--max-slowdown", "10"}),
            1);
  EXPECT_NE(out_.find("~: Holm p >= 0.001;"), std::string::npos) << out_;
}

// Three replays a side: a page that doubled cannot be shown slower, so the
// gate has not passed; --allow-inconclusive makes that a note.
TEST_F(TimingGatesTest, InconclusiveFailsTheCheckUnlessAllowed) {
  // With three values a side there are 20 ways to divide the six ranks. Even the complete
  // separation here, 100-102 against 200-202, has a two-sided exact p of 2/20 = 0.1, which is over
  // 0.05, so no durations could ever make this test significant.
  write("PerformanceMetrics-1.txt",
        "t.txthome ,1 - 200\nt.txthome ,2 - 201\nt.txthome ,3 - 202\n");
  write("before/PerformanceMetrics-1.txt",
        "t.txthome ,1 - 100\nt.txthome ,2 - 101\nt.txthome ,3 - 102\n");
  // The second user that SetUp wrote must go, as its durations of slow would be pooled into the
  // baseline and bring a test that this one is not about.
  std::remove((dir_ / "before/PerformanceMetrics-2.txt").c_str());
  EXPECT_EQ(run({"--check", "--baseline", "before", "--max-slowdown", "10"}), 1) << err_;
  EXPECT_NE(out_.find("inconclusive (1):\n  t.txthome: 3 replays against 3 cannot be significant "
                      "at alpha 0.05 whatever they hold; "),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("Verdict: FAILED\n  1 test the baseline comparison cannot judge "
                      "(inconclusive): t.txthome\n"),
            std::string::npos)
      << out_;
  // The same inputs and the same gate: the option changes the outcome from failure to note, and
  // the test is still named.
  EXPECT_EQ(run({"--check", "--baseline", "before", "--max-slowdown", "10",
                 "--allow-inconclusive"}),
            0)
      << out_;
  EXPECT_NE(out_.find("Note: 1 test is inconclusive against the baseline, allowed by "
                      "--allow-inconclusive: t.txthome\n"),
            std::string::npos)
      << out_;

  // The element type is spelled out because a loop over a braced list needs elements of one known
  // type. The third option of each row tells which message is due: the first two rows lack
  // --max-slowdown, while the last has it and gives a negative shift instead.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--baseline", "before", "--min-shift-ms", "1"},
        std::vector<std::string>{"--baseline", "before", "--allow-inconclusive"},
        std::vector<std::string>{"--baseline", "before", "--max-slowdown", "1",
                                 "--min-shift-ms", "-1"}}) {
    EXPECT_EQ(run(args), 2);
    EXPECT_NE(err_.find(args[2] == "--max-slowdown" ? "--min-shift-ms: the duration \"-1\""
                                                     : args[2] + " needs --max-slowdown"),
              std::string::npos)
        << err_;
  }
}

// Durations at the ends of 64 bits (a damaged or hostile metrics file, a
// record with any span) are held within what the statistics can add up.
TEST_F(TimingGatesTest, DurationsAtTheEndsOf64BitsAreHeld) {
  // The values alternate between the largest and the smallest signed 64-bit integer. The
  // difference of the two, 2^64 - 1, does not fit in that type, and neither does the sum of two
  // equal ones, so unlimited values would overflow in the statistics.
  std::string now, before;
  for (int i = 1; i <= 10; ++i) {
    std::string it = " ," + std::to_string(i) + " - ";
    now += "t.txthome" + it + (i % 2 ? "9223372036854775807" : "-9223372036854775808") + "\n";
    before += "t.txthome" + it + std::to_string(i) + "\n";
  }
  write("PerformanceMetrics-1.txt", now);
  // The replay record carries the same extremes in its span and phases, so that they also come in
  // through the records' reader and not just through the metrics file.
  write("Replays-1.jsonl", "{\"workspace\":\"t.txt\",\"test\":\"home\",\"user\":\"1\",\"mode\":"
                           "\"play\",\"iteration\":1,\"status\":200,\"bytes\":1,\"span_us\":"
                           "9223372036854775807,\"phases\":{\"name_lookup_us\":-9223372036854775808,"
                           "\"connect_us\":9223372036854775807,\"tls_us\":0,\"first_byte_us\":"
                           "-9223372036854775808,\"total_us\":9223372036854775807}}\n");
  write("before/PerformanceMetrics-1.txt", before);
  std::remove((dir_ / "before/PerformanceMetrics-2.txt").c_str());
  int code = run({"--baseline", "before", "--max-slowdown", "10", "--json", "-"});
  EXPECT_EQ(code, 0) << err_;
  // home was still compared with its baseline: the values are neither refused as damaged nor left
  // out.
  EXPECT_NE(out_.find("\"comparedTests\": 1"), std::string::npos) << out_;
}

// A run with replay records beside its metrics file, as the runner writes
// them: the report takes their microsecond spans and phases.
class ReplayRecordsTest : public ReportCliTest {
 protected:
  // `spans` in us per iteration of one test; `serverUs` the server's wait.
  void play(const std::string& dir, const std::string& test, const std::vector<int64_t>& spans,
            bool records = true) {
    std::string metrics, jsonl;
    for (size_t i = 0; i < spans.size(); ++i) {
      // Cut down to whole milliseconds, not rounded: a span of 990 us becomes 0 and 1000 us
      // becomes 1. A record and its metrics line therefore agree on the millisecond.
      int64_t ms = spans[i] / 1000;
      metrics += "t.txt" + test + " ," + std::to_string(i + 1) + " - " + std::to_string(ms) + "\n";
      ReplayRecord r;
      r.workspace = "t.txt";
      r.test = test;
      r.user = "1";
      r.iteration = static_cast<int64_t>(i + 1);
      r.status = 200;
      r.spanMicros = spans[i];
      // Just the last two values follow the span, so when a span grows by 50000 us the whole
      // growth falls between the end of connecting and the first byte. A span has to be over 30 us
      // to keep them positive: 950 gives 920 and 940.
      r.phases = ReplayPhases{20, 60, 0, spans[i] - 30, spans[i] - 10};
      r.bytes = 5;
      jsonl += replayRecordLine(r);
    }
    // The text is collected for each directory, because write() replaces a file: a second play()
    // into the same directory must write the first test's lines again along with its own.
    metricsText_[dir] += metrics;
    recordsText_[dir] += jsonl;
    write(dir + "/PerformanceMetrics-1.txt", metricsText_[dir]);
    if (records) write(dir + "/Replays-1.jsonl", recordsText_[dir]);
    write(dir + "/TestResults.txt", "");
    write(dir + "/t.txt" + test + "-exp.txt", "same\n");
    write(dir + "/t.txt" + test + "-act.txt", "same\n");
  }
  std::map<std::string, std::string> metricsText_, recordsText_;
};

TEST_F(ReplayRecordsTest, SpansInMicrosecondsAndPhasesWhereRecordsExist) {
  // An unchanged page of 0.4 ms whose whole ms moved from 0 to 1 (spans
  // 0.95 to 1.05 ms), and a page whose server got 50 ms slower.
  std::vector<int64_t> fastBefore, fastAfter, slowBefore, slowAfter;
  // The middle spans of fast are 970 us before and 1020 us after, 50 us apart. Those of slow are
  // 100.9 ms and 150.9 ms, about 50 percent more, well over the 20 percent allowed.
  for (int i = 0; i < 20; ++i) {
    fastBefore.push_back(950 + (i % 5) * 10);   // 0.95-0.99 ms: whole ms 0
    fastAfter.push_back(1000 + (i % 5) * 10);   // 1.00-1.04 ms: whole ms 1
    slowBefore.push_back(100000 + i * 100);
    slowAfter.push_back(150000 + i * 100);
  }
  play("before", "fast", fastBefore);
  play("before", "slow", slowBefore);
  play("now", "fast", fastAfter);
  play("now", "slow", slowAfter);
  EXPECT_EQ(run({"--check", "--baseline", "before", "--max-slowdown", "20", "now"}), 1) << err_;
  // One decimal under 10 ms.
  EXPECT_NE(out_.find("\nt.txtfast       20              0              0     1.0        1.0"),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("Where the time went (medians of the replay records' phases"),
            std::string::npos)
      << out_;
  // The fast page moved by 0.05 ms: under --min-shift-ms, so it passes;
  // the slow one fails, its server phase named.
  EXPECT_NE(out_.find("Verdict: FAILED\n  1 test slower than the baseline allows: t.txtslow\n"),
            std::string::npos)
      << out_;
  // The keys also begin lines in the tables above, so the search starts at the comparison's title.
  // lineOf() is a member of TimingGatesTest and not available in this fixture.
  std::string comparison = out_.substr(out_.find("Against the baseline"));
  std::string slow = comparison.substr(comparison.find("\nt.txtslow"));
  slow = slow.substr(1, slow.find('\n', 1) - 1);
  EXPECT_TRUE(slow.ends_with("20/20  server +50")) << out_;
  std::string fast = comparison.substr(comparison.find("\nt.txtfast"));
  fast = fast.substr(1, fast.find('\n', 1) - 1);
  EXPECT_TRUE(fast.starts_with("t.txtfast          1.0        1.0")) << out_;

  // Without the records the same run is whole ms: the fast page went from
  // 0 to 1 ms, a change the report cannot put a percentage on.
  std::remove((dir_ / "now/Replays-1.jsonl").c_str());
  std::remove((dir_ / "before/Replays-1.jsonl").c_str());
  EXPECT_EQ(run({"--check", "--baseline", "before", "--max-slowdown", "20", "now"}), 1);
  EXPECT_EQ(out_.find("Where the time went"), std::string::npos) << out_;
  EXPECT_NE(out_.find("\nt.txtfast       20              0              0       1          1"),
            std::string::npos)
      << out_;
}

TEST_F(ReplayRecordsTest, ARecordThatDisagreesIsNotedAndTheWholeMsUsed) {
  play(".", "home", {5200, 5300, 5400});
  std::string records = read("Replays-1.jsonl");
  // Replaces 14 characters, the exact length of the text searched for, so the line stays valid
  // JSON. The record of iteration 2 now says 9300 us while its metrics line says 5 ms.
  records.replace(records.find("\"span_us\":5300"), 14, "\"span_us\":9300");
  write("Replays-1.jsonl", records);
  EXPECT_EQ(run({"--json", "-"}), 0) << err_;
  EXPECT_NE(out_.find("\"1 replay record of Replays-1.jsonl disagree"), std::string::npos) << out_;
  // One record in disagreement is enough to give up the microseconds of this test; the two that
  // agree are not used by themselves.
  EXPECT_NE(out_.find("\"durationsUs\": null"), std::string::npos) << out_;
  // A damaged line is a damaged input, as in the metrics file.
  write("Replays-1.jsonl", records + "{\"test\":\n");
  EXPECT_EQ(run({}), 2);
  EXPECT_NE(err_.find("Replays-1.jsonl:4: "), std::string::npos) << err_;
}

// Learning into the mask file a person reviewed would replace it: refused,
// as every output that is also an input is.
TEST_F(ReportCliTest, LearnedMasksNeverReplaceAnInput) {
  writePlayRun();
  write("masks.txt", "# reviewed\n[tests.txtlogin]\nWelcome\n");
  // The same file is named as the source of masks and as the place for learned ones. The refusal
  // must come before the file is opened for writing, since opening it would already empty it; the
  // next check compares its bytes.
  EXPECT_EQ(run({"--learn-masks", "masks.txt", "--ignore-file", "masks.txt"}), 2);
  EXPECT_NE(err_.find("masks.txt: is one of the files read; not overwritten"), std::string::npos)
      << err_;
  EXPECT_EQ(read("masks.txt"), "# reviewed\n[tests.txtlogin]\nWelcome\n");
  // The learned masks take part in the check for two outputs of one name, like the HTML page.
  EXPECT_EQ(run({"--learn-masks", "r.txt", "--html", "r.txt"}), 2);
  EXPECT_EQ(run({"--compare=json"}), 2);
  EXPECT_NE(err_.find("--compare \"json\" is neither auto nor lines"), std::string::npos) << err_;

  // "Welcome back" for "Welcome" is no token of a class: nothing to learn.
  EXPECT_EQ(run({"--learn-masks", "learned.txt"}), 0) << err_;
  EXPECT_NE(out_.find("Wrote learned.txt (0 masks)\n"), std::string::npos) << out_;
  EXPECT_EQ(read("learned.txt").find("[tests.txtlogin]"), std::string::npos) << read("learned.txt");
  // TestResults.txt still says "Welcome back", so the mask learned next can come only from these
  // reply files. They differ in one number, 1 against 3.
  write("tests.txtlogin-act.txt", "Hello\nWelcome, visitor 3\n\n");
  write("tests.txtlogin-exp.txt", "Hello\nWelcome, visitor 1\n\n");
  EXPECT_EQ(run({"--learn-masks", "learned.txt"}), 0) << err_;
  EXPECT_NE(out_.find("Wrote learned.txt (1 mask)\n"), std::string::npos) << out_;
  // The pattern keeps the word before the number and the end of the line, so it hides this number
  // and not every number in the reply. The comment line above it shows the value hidden, its class
  // and the line it was found in, for whoever reviews the file.
  EXPECT_NE(read("learned.txt")
                .find("[tests.txtlogin]\n# hides \"1\" (integer) in: Welcome, "
                      "visitor 1\nvisitor [0-9]+$\n"),
            std::string::npos)
      << read("learned.txt");
}

}  // namespace
}  // namespace quenda::report
