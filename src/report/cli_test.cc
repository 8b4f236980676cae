#include "report/cli.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/temp_dir.h"
#include "util/read_file.h"

namespace quenda::report {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A play run's files in a fresh directory of their own.
class ReportCliTest : public testing::Test {
 protected:
  void write(const std::string& name, const std::string& bytes) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) {
    std::string reason;
    std::string bytes;
    return readFileBytes(dir_ / name, bytes, reason) ? bytes : "<" + reason + ">";
  }

  // A run with one failing test, "login", and one passing, "home".
  void writePlayRun() {
    write("TestResults.txt", "tests.txtlogin,  Failed,Welcome back\n");
    write("PerformanceMetrics-1.txt",
          "tests.txthome ,1 - 20\ntests.txtlogin ,1 - 130\ntests.txtlogin ,2 - 110\n");
    write("tests.txthome-exp.txt", "home\n");
    write("tests.txthome-act.txt", "home\n");
    write("tests.txtlogin-exp.txt", "Hello\nWelcome\n\n");
    write("tests.txtlogin-act.txt", "Hello\nWelcome back\n\n");
  }

  int run(std::vector<std::string> args) {
    std::ostringstream out, err;
    int code = runReport(args, dir_, out, err);
    out_ = out.str();
    err_ = err.str();
    return code;
  }

  quenda::test::TempDir scratch_{"quenda-report"};
  fs::path dir_ = scratch_.path();
  std::string out_, err_;
};

TEST_F(ReportCliTest, ExitCodes) {
  struct Case {
    const char* name;
    std::string results, metrics;
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {"no results line, --check", "", "t.txta ,1 - 5\n", {"--check"}, 0},
      {"a results line, --check", "t.txta,  Failed,x\n", "t.txta ,1 - 5\n", {"--check"}, 1},
      {"a results line with an empty actual part", "t.txta,  Failed,\n", "", {"--check"}, 1},
      {"a results line, no --check", "t.txta,  Failed,x\n", "t.txta ,1 - 5\n", {}, 0},
      {"a line that cannot be parsed", "", "t.txta ,1 - 5\nt.txta ,x - 5\n", {"--check"}, 2},
      {"an unknown option", "", "", {"--chek"}, 2},
      {"an option without its value", "", "", {"--html"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("TestResults.txt", c.results);
    write("PerformanceMetrics-1.txt", c.metrics);
    EXPECT_EQ(run(c.args), c.code) << err_;
  }
}

TEST_F(ReportCliTest, SkipsAndNamesABadLineReportsTheRest) {
  write("TestResults.txt", "t.txta,  Failed,x\nno mark here\n");
  write("PerformanceMetrics-u.txt", "t.txta ,1 - 5\nt.txta ,2 - \nt.txtb ,1 - 6\n");
  EXPECT_EQ(run({}), 2);
  EXPECT_EQ(err_,
            "PerformanceMetrics-u.txt:2: the duration \"\" is not an integer\n"
            "TestResults.txt:2: no \",  Failed,\" after the test name\n");
  EXPECT_NE(out_.find("2 tests, 2 replays, 1 failed line\n"), std::string::npos) << out_;
}

TEST_F(ReportCliTest, FindsTheOneMetricsFile) {
  write("TestResults.txt", "");
  EXPECT_EQ(run({}), 2);
  EXPECT_NE(err_.find("no PerformanceMetrics-*.txt in "), std::string::npos) << err_;

  write("PerformanceMetrics-5.txt", "t.txta ,1 - 5\n");
  EXPECT_EQ(run({}), 0) << err_;
  EXPECT_NE(out_.find("t.txta "), std::string::npos);

  write("PerformanceMetrics-10.txt", "t.txtb ,1 - 5\n");
  EXPECT_EQ(run({}), 2);
  EXPECT_NE(err_.find("several metrics files in "), std::string::npos) << err_;
  EXPECT_NE(err_.find("(PerformanceMetrics-10.txt, PerformanceMetrics-5.txt)"), std::string::npos)
      << err_;
  EXPECT_EQ(out_, "");

  EXPECT_EQ(run({"--metrics", "PerformanceMetrics-10.txt"}), 0) << err_;
  EXPECT_NE(out_.find("t.txtb "), std::string::npos);
}

TEST_F(ReportCliTest, NamesAFileThatCannotBeRead) {
  write("PerformanceMetrics-1.txt", "");
  EXPECT_EQ(run({"--check"}), 2);
  EXPECT_EQ(err_, "quenda-report: TestResults.txt: cannot read: No such file or directory\n");
  EXPECT_EQ(out_, "");
}

TEST_F(ReportCliTest, DiffsOnlyTestsWhoseRepliesDiffer) {
  writePlayRun();
  EXPECT_EQ(run({"--diff"}), 0) << err_;
  EXPECT_NE(out_.find("\n--- tests.txtlogin-exp.txt\n+++ tests.txtlogin-act.txt\n"
                      "@@ -1,3 +1,3 @@\n Hello\n-Welcome\n+Welcome back\n \n"),
            std::string::npos)
      << out_;
  EXPECT_EQ(out_.find("tests.txthome-exp.txt"), std::string::npos);
}

TEST_F(ReportCliTest, RepliesAreLookedForBesideTheResultsFile) {
  write("run/TestResults.txt", "");
  write("run/PerformanceMetrics-1.txt", "t.txta ,1 - 5\n");
  write("run/t.txta-act.txt", "new\n");  // never recorded: the expected side is missing
  EXPECT_EQ(run({"--results", "run/TestResults.txt", "--metrics=run/PerformanceMetrics-1.txt",
                 "--diff"}),
            0)
      << err_;
  EXPECT_NE(out_.find("--- t.txta-exp.txt (No such file or directory)\n+++ t.txta-act.txt\n"
                      "@@ -0,0 +1,1 @@\n+new\n"),
            std::string::npos)
      << out_;

  fs::rename(dir_ / "run/t.txta-act.txt", dir_ / "t.txta-act.txt");
  EXPECT_EQ(run({"--results", "run/TestResults.txt", "--metrics=run/PerformanceMetrics-1.txt",
                 "--replies", ".", "--diff"}),
            0);
  EXPECT_NE(out_.find("+new\n"), std::string::npos) << out_;
}

TEST_F(ReportCliTest, FailedLinesWithoutReplyFilesAreAnError) {
  write("TestResults.txt", "t.txta,  Failed,x\n");
  write("PerformanceMetrics-1.txt", "t.txta ,1 - 5\n");
  EXPECT_EQ(run({"--diff"}), 2);
  EXPECT_NE(err_.find("t.txta-act.txt: cannot read: No such file or directory"), std::string::npos)
      << err_;
}

TEST_F(ReportCliTest, WritesThePageAndLeavesItsInputsAlone) {
  writePlayRun();
  std::vector<std::pair<std::string, std::string>> before;
  for (const auto& entry : fs::directory_iterator(dir_))
    before.emplace_back(entry.path().filename(), read(entry.path().filename()));

  EXPECT_EQ(run({"--html", "report.html", "--check"}), 1) << err_;
  EXPECT_NE(out_.find("Wrote report.html\n"), std::string::npos);
  EXPECT_NE(read("report.html").find("<table id=\"summary\">"), std::string::npos);
  for (const auto& [name, bytes] : before) EXPECT_EQ(read(name), bytes) << name;
  EXPECT_FALSE(fs::exists(dir_ / "report.html.tmp"));

  for (std::string input : {"TestResults.txt", "tests.txtlogin-act.txt"}) {
    EXPECT_EQ(run({"--html", input}), 2);
    EXPECT_NE(err_.find(input + ": is one of the files read; not overwritten"), std::string::npos)
        << err_;
  }
  for (const auto& [name, bytes] : before) EXPECT_EQ(read(name), bytes) << name;
}

}  // namespace
}  // namespace quenda::report
