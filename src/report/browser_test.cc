// The HTML page as a real browser sees it: headless Chromium loads the page
// from file://, its parsed DOM is checked and a screenshot is kept under the
// build tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "report/cli.h"
#include "tests/peers.h"
#include "tests/temp_dir.h"
#include "util/read_file.h"

namespace quenda::report {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// QUENDA_CHROMIUM, else chromium or chromium-browser on PATH; empty if none.
std::string findChromium() {
  // An empty variable counts as unset. A configured path is returned without a look at the file,
  // while a candidate from PATH is returned only if access allows executing it.
  if (const char* configured = std::getenv("QUENDA_CHROMIUM"); configured && *configured)
    return configured;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    for (const char* name : {"chromium", "chromium-browser"}) {
      // An empty PATH entry stands for the current directory.
      fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  return "";
}

// Runs the browser headless on `url` with `extra` flags, its standard output
// into `stdoutFile`, and gives up after a generous minute. Returns its exit
// status, or -1 when it could not be run or had to be stopped.
int runChromium(const std::string& chromium, const std::vector<std::string>& extra,
                const std::string& url, const fs::path& stdoutFile) {
  // Each call gets a profile directory of its own, so the browser neither finds settings from
  // earlier runs nor touches a user's profile. The object has to live until the browser has ended,
  // which the waits below see to.
  quenda::test::TempDir profileDir("quenda-chromium-profile");
  fs::path profile = profileDir.path();
  std::vector<std::string> args = {chromium,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile.string()};
  if (geteuid() == 0) args.push_back("--no-sandbox");  // the sandbox refuses to run as root
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);

  fs::path stderrFile = stdoutFile;
  stderrFile += ".stderr";
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // In the child, 126 tells that an output file could not be opened and 127 that the program
    // could not be started; both reach the caller as ordinary exit statuses. _exit leaves out the
    // exit handlers and stream flushing of the test program, of which the child holds a copy.
    int out = open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(126);
    dup2(out, 1);
    dup2(err, 2);
    // argv points into the strings of args, which must stay unchanged until execv, and execv needs
    // the closing null pointer.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pid_t done;
  // With WNOHANG, waitpid gives 0 while the browser runs, its pid once it has ended and -1 on an
  // error. Looking every 50 ms keeps the deadline in force, which a blocking wait could not.
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (done == 0) {
    kill(pid, SIGKILL);
    // The second wait collects the killed process so that no zombie stays. Its result is not
    // stored: done remains 0, so the check below returns -1 for a timeout.
    waitpid(pid, &status, 0);
  }
  // A browser ended by a signal also gives -1, since status holds no exit code then.
  if (done != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string slurp(const fs::path& path) {
  std::string reason;
  std::string bytes;
  // A file that cannot be read looks like an empty one; checks for expected text in it then fail.
  return readFileBytes(path, bytes, reason) ? bytes : "";
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search goes on one character after the start of each match, so overlapping ones count too:
  // "aa" occurs twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The part of `dom` from the element that starts with `open` to `close`.
std::string element(const std::string& dom, const std::string& open, const std::string& close) {
  size_t begin = dom.find(open);
  if (begin == std::string::npos) return "";
  // The text ends before the first close tag after open, without that tag, so an element holding
  // another of the same name would be cut short. With no close tag the rest of the page is
  // returned, with no open tag an empty string.
  size_t end = dom.find(close, begin);
  return dom.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

TEST(ReportBrowserTest, PageShowsVerdictTableDiffAndChart) {
  std::string chromium = findChromium();
  if (chromium.empty())
    QUENDA_PEER_MISSING() << "no chromium on PATH and QUENDA_CHROMIUM is not set; "
                    "tools/deps.sh installs the Debian package chromium";
  ASSERT_EQ(access(chromium.c_str(), X_OK), 0) << chromium << " (QUENDA_CHROMIUM) cannot be run";

  // A play run with a failing test, a passing one whose name is markup, and
  // a reply with a carriage return and a zero byte.
  quenda::test::TempDir runDir("quenda-report-browser");
  fs::path run = runDir.path();
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(run / name, std::ios::binary) << bytes;
  };
  write("tests.txtlogin-exp.txt", "Hello\r\nWelcome\r\nline3\nline4\n\n");
  write("tests.txtlogin-act.txt", "Hello\r\nWelcome back\r\nline3\nl\0ine4\n\n"s);
  write("tests.txt<b>bold-exp.txt", "same\n");
  write("tests.txt<b>bold-act.txt", "same\n");
  ASSERT_TRUE(fs::exists(run / "tests.txt<b>bold-act.txt"));
  // A long line, which the page must wrap rather than widen.
  write("tests.txtlong-exp.txt", "short\n");
  write("tests.txtlong-act.txt", std::string(600, 'w') + "\n");
  write("TestResults.txt",
        "tests.txtlogin,  Failed,Welcome back\r\ntests.txtlogin,  Failed,\n"
        "tests.txtlong,  Failed," +
            std::string(600, 'w') + "\n");
  write("PerformanceMetrics-1.txt",
        "tests.txtlogin ,1 - 120\ntests.txtlogin ,2 - 180\ntests.txtlogin ,3 - 150\n"
        "tests.txt<b>bold ,1 - 20\ntests.txt<b>bold ,2 - 25\ntests.txtlong ,1 - 5\n");
  // The workspace expects 3 replays of each; "gone" never ran.
  write("tests.txt",
        "login,http://127.0.0.1/login\n<b>bold,http://127.0.0.1/b\n"
        "long,http://127.0.0.1/long\ngone,http://127.0.0.1/gone\n");
  // An earlier run of login, faster; a median limit for every test, which
  // all keep, and a limit of the largest duration that <b>bold is over.
  write("baseline.txt", "tests.txtlogin ,1 - 60\ntests.txtlogin ,2 - 70\ntests.txtlogin ,3 - 65\n");
  std::ostringstream out, err;
  ASSERT_EQ(runReport({"--html", "report.html", "--workspace", "tests.txt", "--iterations", "3",
                       "--baseline", "baseline.txt", "--max", "median=160", "--max",
                       "<b>bold:max=24"},
                      run, out, err),
            0)
      << err.str();
  std::string url = "file://" + fs::absolute(run / "report.html").string();

  fs::path outputDir = fs::path(QUENDA_REPORT_OUTPUT_DIR);
  fs::create_directories(outputDir);
  ASSERT_EQ(runChromium(chromium, {"--dump-dom"}, url, outputDir / "report-dom.html"), 0)
      << slurp(outputDir / "report-dom.html.stderr");
  std::string dom = slurp(outputDir / "report-dom.html");

  // The page opens with the verdict and why.
  size_t body = dom.find("<body>");
  ASSERT_NE(body, std::string::npos) << dom;
  std::string verdict = element(dom, "<section id=\"verdict\" class=\"failed\">", "</section>");
  ASSERT_FALSE(verdict.empty()) << dom;
  EXPECT_EQ(dom.find("<section", body), dom.find("<section id=\"verdict\"")) << "the verdict first";
  EXPECT_NE(verdict.find("<h1>Failed</h1>"), std::string::npos) << verdict;
  EXPECT_NE(verdict.find("<li>2 tests with changed lines: tests.txtlogin, tests.txtlong</li>"),
            std::string::npos)
      << verdict;
  EXPECT_NE(verdict.find("<li>3 tests with missing replays: tests.txt&lt;b&gt;bold, tests.txtlong, "
                         "tests.txtgone</li>"),
            std::string::npos)
      << verdict;
  EXPECT_NE(verdict.find("4 tests, 6 of 12 replays expected, 6 changed lines, 3 results lines"),
            std::string::npos)
      << verdict;
  EXPECT_NE(verdict.find("From TestResults.txt, PerformanceMetrics-1.txt. Workspace tests.txt, "
                         "3 iterations."),
            std::string::npos)
      << verdict;

  // The table: one row per test, the markup of a name shown as text.
  std::string table = element(dom, "<table id=\"summary\">", "</table>");
  ASSERT_FALSE(table.empty()) << dom;
  EXPECT_EQ(count(table, "<tr class=\"test"), 4u);
  EXPECT_NE(table.find(">tests.txtlogin</a></td><td class=\"n\">3 of 3</td>"
                       "<td class=\"n changed some\">4</td><td class=\"n results\">2</td>"
                       "<td class=\"n\">120</td><td class=\"n\">150</td><td class=\"n\">180</td>"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("tests.txt&lt;b&gt;bold"), std::string::npos) << table;
  EXPECT_EQ(dom.find("<b>"), std::string::npos);

  // The failing test's section holds its chart and its diff; the parser
  // would have moved anything misnested out of them.
  std::string login = element(dom, "<section class=\"test\" id=\"test-1\">", "</section>");
  std::string chart = element(login, "<svg class=\"chart\"", "</svg>");
  EXPECT_NE(chart.find("<polyline class=\"durations series-0\""), std::string::npos) << chart;
  EXPECT_EQ(count(chart, "<circle class=\"sample series-0\""), 3u) << chart;
  std::string diff = element(login, "<table class=\"diff\">", "</table>");
  EXPECT_NE(diff.find("@@ -1,5 +1,5 @@"), std::string::npos) << diff;
  EXPECT_EQ(count(diff, "<tr class=\"del\">"), 2u) << diff;
  EXPECT_EQ(count(diff, "<tr class=\"add\">"), 2u) << diff;
  EXPECT_NE(diff.find("+Welcome back\\r"), std::string::npos) << diff;
  EXPECT_NE(diff.find("+l\\0ine4"), std::string::npos) << diff;
  // The test with equal replies has a chart and no diff, and says what it misses.
  std::string bold = element(dom, "<section class=\"test\" id=\"test-2\">", "</section>");
  EXPECT_NE(bold.find("<svg class=\"chart\""), std::string::npos) << bold;
  EXPECT_EQ(bold.find("<table class=\"diff\">"), std::string::npos) << bold;
  EXPECT_NE(bold.find("<p class=\"finding failed\">1 of 3 replays missing"), std::string::npos)
      << bold;
  // The chart's axes carry values.
  EXPECT_NE(chart.find("text-anchor=\"end\">100</text>"), std::string::npos) << chart;
  EXPECT_NE(chart.find("text-anchor=\"middle\">2</text>"), std::string::npos) << chart;

  // One chart of every test's median before the tests' sections, with the
  // baseline's median and the limit where there are; then the comparison.
  size_t medians = dom.find("<section id=\"medians\">");
  ASSERT_NE(medians, std::string::npos) << dom;
  EXPECT_LT(medians, dom.find("<section class=\"test\""));
  std::string summaryChart = element(dom, "<svg class=\"median-chart\"", "</svg>");
  EXPECT_EQ(count(summaryChart, "<g class=\"test\">"), 3u) << summaryChart;
  EXPECT_NE(summaryChart.find(">tests.txtlogin</text>"), std::string::npos) << summaryChart;
  EXPECT_NE(summaryChart.find("<title>tests.txtlogin: median 150 ms</title>"), std::string::npos)
      << summaryChart;
  EXPECT_EQ(count(summaryChart, "<rect class=\"baseline-median\""), 1u) << summaryChart;
  EXPECT_EQ(count(summaryChart, "<line class=\"limit\""), 3u) << summaryChart;
  EXPECT_NE(summaryChart.find("median ms</text>"), std::string::npos) << summaryChart;
  std::string baseline = element(dom, "<section id=\"baseline\">", "</section>");
  EXPECT_NE(baseline.find("<td class=\"key\">tests.txtlogin</td><td class=\"n\">65</td>"
                          "<td class=\"n\">150</td>"),
            std::string::npos)
      << baseline;
  EXPECT_NE(table.find("<td class=\"n\">25</td><td class=\"n over\" title=\"over the limit of "
                       "24 ms (&lt;b&gt;bold:max=24)\">25</td>"),
            std::string::npos)
      << table;

  fs::path screenshot = outputDir / "report.png";
  fs::remove(screenshot);
  ASSERT_EQ(runChromium(chromium, {"--screenshot=" + screenshot.string(), "--window-size=1200,900"},
                        url, outputDir / "report-screenshot.log"),
            0)
      << slurp(outputDir / "report-screenshot.log.stderr");
  std::string png = slurp(screenshot);
  EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n")) << screenshot;
  EXPECT_GT(png.size(), 10000u);  // more than a blank page
  std::cout << "Screenshot: " << screenshot.string() << std::endl;
}

// A JSON reply's changed value, a mask on bytes and the learned hint, as a
// browser shows them.
TEST(ReportBrowserTest, PageShowsJsonChangesMasksAsGivenAndTheLearnedHint) {
  std::string chromium = findChromium();
  if (chromium.empty()) QUENDA_PEER_MISSING() << "no chromium on PATH and QUENDA_CHROMIUM is not set";
  quenda::test::TempDir runDir("quenda-report-browser-json");
  fs::path run = runDir.path();
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(run / name, std::ios::binary) << bytes;
  };
  write("tests.txtapi-exp.txt", "{\"title\":\"pot\",\"price\":12}\n");
  write("tests.txtapi-act.txt", "{\"price\":14,\"title\":\"pot\"}\n");
  write("tests.txtnews-exp.txt", "<p>visitor 1</p>\n\xff\xfe\n");
  write("tests.txtnews-act.txt", "<p>visitor 3</p>\n\xff\xfd\n");
  write("TestResults.txt",
        "tests.txtapi,  Failed,{\"price\":14,\"title\":\"pot\"}\n"
        "tests.txtnews,  Failed,<p>visitor 2</p>\ntests.txtnews,  Failed,\xff\xfd\n"
        "tests.txtnews,  Failed,<p>visitor 3</p>\ntests.txtnews,  Failed,\xff\xfd\n");
  write("PerformanceMetrics-1.txt",
        "tests.txtapi ,1 - 5\ntests.txtnews ,1 - 5\ntests.txtnews ,2 - 6\n");
  std::ostringstream out, err;
  ASSERT_EQ(runReport({"--html", "report.html", "--ignore-for", "tests.txtnews", "^\\C\\C$"}, run,
                      out, err),
            0)
      << err.str();
  fs::path outputDir = fs::path(QUENDA_REPORT_OUTPUT_DIR);
  fs::create_directories(outputDir);
  std::string url = "file://" + fs::absolute(run / "report.html").string();
  ASSERT_EQ(runChromium(chromium, {"--dump-dom"}, url, outputDir / "report-json-dom.html"), 0);
  std::string dom = slurp(outputDir / "report-json-dom.html");

  std::string api = element(dom, "<section class=\"test\" id=\"test-1\">", "</section>");
  std::string diff = element(api, "<table class=\"diff\">", "</table>");
  EXPECT_NE(diff.find("--- tests.txtapi-exp.txt (as JSON)"), std::string::npos) << diff;
  EXPECT_EQ(count(diff, "<tr class=\"chg\">"), 1u) << diff;
  EXPECT_NE(diff.find("!/price: 12 -&gt; 14"), std::string::npos) << diff;
  EXPECT_EQ(count(diff, "<tr class=\"del\">") + count(diff, "<tr class=\"add\">"), 0u) << diff;

  std::string news = element(dom, "<section class=\"test\" id=\"test-2\">", "</section>");
  EXPECT_NE(news.find("Masked: <code>^\\C\\C$</code> (2 matches)"), std::string::npos) << news;
  EXPECT_NE(news.find("To mask it: <code>--ignore-for tests.txtnews 'visitor [0-9]+&lt;'</code>"),
            std::string::npos)
      << news;
}

// An interleaved run's page: the paired table, each test's chart of its
// pairs, and the new reply's change against the old one.
TEST(ReportBrowserTest, PairedSectionShowsTableChartsAndChange) {
  std::string chromium = findChromium();
  if (chromium.empty())
    QUENDA_PEER_MISSING() << "no chromium on PATH and QUENDA_CHROMIUM is not set; "
                    "tools/deps.sh installs the Debian package chromium";
  quenda::test::TempDir runDir("quenda-report-browser-paired");
  fs::path run = runDir.path();
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(run / name, std::ios::binary | std::ios::app) << bytes;
  };
  write("TestResults.txt", "");
  for (int i = 1; i <= 8; ++i) {
    std::string n = std::to_string(i);
    write("PerformanceMetrics-1.txt", "old.txtslow ," + n + " - " + std::to_string(250 + i % 3) +
                                          "\nnew.txtslow ," + n + " - " +
                                          std::to_string(300 + i % 2) + "\nold.txt<i>x ," + n +
                                          " - 20\nnew.txt<i>x ," + n + " - 20\n");
    for (const char* test : {"slow", "<i>x"})
      write("Pairs-1.jsonl", "{\"kind\":\"pair\",\"old\":\"old.txt\",\"new\":\"new.txt\","
                             "\"test\":\"" + std::string(test) + "\",\"user\":\"1\","
                             "\"iteration\":" + n + ",\"first\":\"" +
                             (i % 2 ? "old" : "new") + "\"}\n");
  }
  for (const char* side : {"old.txt", "new.txt"}) {
    write(std::string(side) + "slow-exp.txt", "slow\n\n");
    write(std::string(side) + "slow-act.txt", "slow\n\n");
  }
  write("old.txt<i>x-exp.txt", "a\nb\n\n");
  write("old.txt<i>x-act.txt", "a\nb\n\n");
  write("new.txt<i>x-exp.txt", "a\nc\n\n");
  write("new.txt<i>x-act.txt", "a\nc\n\n");
  std::ostringstream out, err;
  ASSERT_EQ(runReport({"--html", "report.html", "--check"}, run, out, err), 1) << err.str();
  std::string url = "file://" + fs::absolute(run / "report.html").string();
  fs::path outputDir = fs::path(QUENDA_REPORT_OUTPUT_DIR);
  fs::create_directories(outputDir);
  ASSERT_EQ(runChromium(chromium, {"--dump-dom"}, url, outputDir / "paired-dom.html"), 0)
      << slurp(outputDir / "paired-dom.html.stderr");
  std::string dom = slurp(outputDir / "paired-dom.html");

  std::string paired = element(dom, "<section id=\"paired\">", "</section>");
  ASSERT_FALSE(paired.empty()) << dom;
  std::string table = element(paired, "<table id=\"paired-table\">", "</table>");
  EXPECT_EQ(count(table, "<tr class=\"pair-test"), 2u) << table;
  EXPECT_NE(table.find("<tr class=\"pair-test slower\"><td class=\"key\">slow</td>"
                       "<td class=\"n\">8</td>"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("<td class=\"key\">&lt;i&gt;x</td>"), std::string::npos) << table;
  EXPECT_NE(table.find("<td class=\"verdict\">CHANGED</td>"), std::string::npos) << table;
  EXPECT_EQ(dom.find("<i>"), std::string::npos);
  EXPECT_EQ(count(paired, "<svg class=\"paired-chart\""), 2u) << paired;
  std::string chart = element(paired, "<svg class=\"paired-chart\"", "</svg>");
  EXPECT_EQ(count(chart, "<circle class=\"pair"), 8u) << chart;
  EXPECT_EQ(count(chart, "<circle class=\"pair new-first\""), 4u) << chart;
  EXPECT_NE(paired.find("<pre class=\"paired-diff\">"), std::string::npos) << paired;
  std::string verdict = element(dom, "<section id=\"verdict\" class=\"failed\">", "</section>");
  EXPECT_NE(verdict.find("test whose new side is slower than its old side allows: new.txtslow"),
            std::string::npos)
      << verdict;

  fs::path screenshot = outputDir / "paired.png";
  fs::remove(screenshot);
  ASSERT_EQ(runChromium(chromium, {"--screenshot=" + screenshot.string(), "--window-size=1200,1600"},
                        url, outputDir / "paired-screenshot.log"),
            0);
  std::cout << "Screenshot: " << screenshot.string() << std::endl;
}

// Past 1,000 passing tests, a browser holds their rows as text in the closed
// part, a name of markup as text, and the failing test's details in full.
TEST(ReportBrowserTest, ManyPassingTestsAreTextOneClickAway) {
  std::string chromium = findChromium();
  if (chromium.empty()) QUENDA_PEER_MISSING() << "no chromium on PATH and QUENDA_CHROMIUM is not set";
  quenda::test::TempDir runDir("quenda-report-browser-many");
  fs::path run = runDir.path();
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(run / name, std::ios::binary) << bytes;
  };
  std::string metrics;
  for (int t = 0; t <= 1001; ++t) {
    std::string key = "tests.txt" + (t ? "<i>" + std::to_string(t) : std::string("changed"));
    metrics += key + " ,1 - " + std::to_string(10 + t % 7) + "\n";
    write(key + "-exp.txt", "same\n");
    write(key + "-act.txt", t ? "same\n" : "other\n");
  }
  write("PerformanceMetrics-1.txt", metrics);
  write("TestResults.txt", "tests.txtchanged,  Failed,other\n");
  std::ostringstream out, err;
  ASSERT_EQ(runReport({"--html", "report.html"}, run, out, err), 0) << err.str();
  fs::path outputDir = fs::path(QUENDA_REPORT_OUTPUT_DIR);
  fs::create_directories(outputDir);
  std::string url = "file://" + fs::absolute(run / "report.html").string();
  ASSERT_EQ(runChromium(chromium, {"--dump-dom"}, url, outputDir / "many-dom.html"), 0)
      << slurp(outputDir / "many-dom.html.stderr");
  std::string dom = slurp(outputDir / "many-dom.html");

  std::string passing = element(dom, "<details id=\"passing\">", "</details>");
  ASSERT_FALSE(passing.empty()) << dom.substr(0, 4000);
  EXPECT_NE(passing.find("<summary>1001 passing tests</summary>"), std::string::npos);
  std::string lines = element(passing, "<pre id=\"passing-lines\">", "</pre>");
  EXPECT_EQ(count(lines, "\n"), 1002u) << lines.substr(0, 2000);  // the header and a line each
  EXPECT_NE(lines.find("  passed   tests.txt&lt;i&gt;1001\n"), std::string::npos)
      << lines.substr(0, 2000);
  EXPECT_EQ(dom.find("<i>"), std::string::npos);
  std::string changed = element(dom, "<section class=\"test\" id=\"test-1\">", "</section>");
  EXPECT_NE(changed.find("<svg class=\"chart\""), std::string::npos) << changed;
  EXPECT_EQ(count(changed, "<tr class=\"add\">"), 1u) << changed;
}

}  // namespace
}  // namespace quenda::report

namespace quenda::report {
namespace {

// The history section: a trend chart per test, the failing test first, its
// stretch, interval, confirmed change and this run marked.
TEST(ReportBrowserTest, HistorySectionShowsTrendChartsFailingFirst) {
  std::string chromium = findChromium();
  if (chromium.empty())
    QUENDA_PEER_MISSING() << "no chromium on PATH and QUENDA_CHROMIUM is not set; "
                    "tools/deps.sh installs the Debian package chromium";
  quenda::test::TempDir runDir("quenda-report-browser-history");
  fs::path run = runDir.path();
  auto play = [&](int slowMs) {
    std::string metrics;
    for (int i = 1; i <= 4; ++i)
      metrics += "tests.txtfast ," + std::to_string(i) + " - 40\ntests.txt<i>slow ," +
                 std::to_string(i) + " - " + std::to_string(slowMs) + "\n";
    std::ofstream(run / "TestResults.txt", std::ios::binary) << "";
    std::ofstream(run / "PerformanceMetrics-1.txt", std::ios::binary) << metrics;
  };
  for (const char* key : {"tests.txtfast", "tests.txt<i>slow"}) {
    std::ofstream(run / (std::string(key) + "-exp.txt"), std::ios::binary) << "same\n";
    std::ofstream(run / (std::string(key) + "-act.txt"), std::ios::binary) << "same\n";
  }
  const int slow[] = {200, 201, 199, 200, 202, 200, 201, 200, 260, 262};
  int code = -1;
  std::ostringstream out, err;
  for (size_t i = 0; i < std::size(slow); ++i) {
    play(slow[i]);
    std::vector<std::string> args = {"--check", "--history", "h.db", "--history-run",
                                     "run" + std::to_string(i + 1)};
    if (i + 1 == std::size(slow)) args.insert(args.end(), {"--html", "report.html"});
    code = runReport(args, run, out, err);
  }
  ASSERT_EQ(code, 1) << err.str() << out.str();
  std::string url = "file://" + fs::absolute(run / "report.html").string();
  fs::path outputDir = fs::path(QUENDA_REPORT_OUTPUT_DIR);
  fs::create_directories(outputDir);
  ASSERT_EQ(runChromium(chromium, {"--dump-dom"}, url, outputDir / "history-dom.html"), 0)
      << slurp(outputDir / "history-dom.html.stderr");
  std::string dom = slurp(outputDir / "history-dom.html");

  std::string section = element(dom, "<section id=\"history\">", "</section>");
  ASSERT_FALSE(section.empty()) << dom;
  EXPECT_NE(section.find("History \"default\" in h.db: run run10, the 10th of its history"),
            std::string::npos)
      << section;
  EXPECT_EQ(count(section, "<figure class=\"trend"), 2u) << section;
  std::string first = element(section, "<figure", "</figure>");
  EXPECT_NE(first.find("<figure class=\"trend failed\">"), std::string::npos) << first;
  EXPECT_NE(first.find("tests.txt&lt;i&gt;slow: FAILED: slower since run run9: +30% ["),
            std::string::npos)
      << first;
  EXPECT_EQ(count(first, "<circle class=\"run\""), 9u) << first;
  EXPECT_EQ(count(first, "<circle class=\"current\""), 1u) << first;
  EXPECT_EQ(count(first, "<rect class=\"interval\""), 1u) << first;
  EXPECT_EQ(count(first, "<path class=\"change-point confirmed\""), 1u) << first;
  EXPECT_NE(first.find("<title>this run, run10: 262 ms</title>"), std::string::npos) << first;
  EXPECT_NE(first.find(">run1</text>"), std::string::npos) << first;
  std::string table = element(section, "<table id=\"history-table\">", "</table>");
  EXPECT_LT(table.find("<tr class=\"failed\"><td class=\"key\">tests.txt&lt;i&gt;slow</td>"),
            table.find("<td class=\"key\">tests.txtfast</td>"))
      << table;
  EXPECT_EQ(dom.find("<i>"), std::string::npos);

  fs::path screenshot = outputDir / "history.png";
  ASSERT_EQ(runChromium(chromium, {"--screenshot=" + screenshot.string(), "--window-size=1200,1600"},
                        url, outputDir / "history-shot.out"),
            0);
  EXPECT_TRUE(slurp(screenshot).starts_with("\x89PNG\r\n\x1a\n"));
}

}  // namespace
}  // namespace quenda::report
