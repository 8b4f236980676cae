// quenda-report at scale: 10,000 tests of 100 replays (1,000,000 metrics
// lines), every hundredth test with a changed line and results lines, with the
// workspace check, the diffs and all three output files; then the same with
// twice the tests, the two in turn three times; then 100,000 tests once,
// against the targets of that size. Prints the wall and CPU time,
// peak RSS and the size of each output, the cost of the doubled input against
// the first (target 2.1x or less), and how long headless Chromium takes to open the 10,000-test page
// (target: under 10 MB, within 2 s); asserts nothing.
//
// The page's time is the page's own clock: from the start of the navigation
// until its load event has run with the style and layout of the whole page
// done (a copy of the page with a small script that forces the layout on
// load and notes performance.now()), minus the same for an empty page; the
// median and range of a few loads. Beside it, the wall time of the whole
// `chromium --headless --dump-dom` run (start, load, writing out the DOM,
// exit) minus an empty page's, and when the first paint came.
//   report_scale_bench [DIR]   writes the run files to DIR and keeps them
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/measured_run.h"
#include "tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kIterations = 100;
constexpr int kReplyLines = 40;

void writeRun(const std::string& dir, int tests) {
  fs::create_directories(dir);
  std::ofstream workspace(dir + "/tests.txt"), metrics(dir + "/PerformanceMetrics-1.txt"),
      results(dir + "/TestResults.txt");
  for (int t = 0; t < tests; ++t) {
    std::string name = "page" + std::to_string(t), key = "tests.txt" + name;
    workspace << name << ",http://127.0.0.1/" << name << "\n";
    bool changed = t % 100 == 0;
    for (int i = 1; i <= kIterations; ++i) {
      metrics << key << " ," << i << " - " << (t * 7 + i * 13) % 500 << "\n";
      if (changed) results << key << ",  Failed,<p>new line</p>\n";
    }
    std::ofstream expected(dir + "/" + key + "-exp.txt"), actual(dir + "/" + key + "-act.txt");
    for (int l = 0; l < kReplyLines; ++l) {
      if (changed && l == kReplyLines / 2) actual << "<p>new line</p>\n";
      expected << "<p>line " << l << " of page " << t << "</p>\n";
      actual << "<p>line " << l << " of page " << t << "</p>\n";
    }
  }
}

using quenda::bench::Measured;

// quenda-report ends 1 when the run has failures, which these runs do.
bool ok(const Measured& m) { return m.code == 0 || m.code == 1; }

Measured run(const std::string& dir, const std::vector<std::string>& args, const char* program) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return quenda::bench::measureRun(program, dir, std::move(argv), true);
}

double megabytes(const std::string& file) {
  std::error_code ec;
  return static_cast<double>(fs::file_size(file, ec)) / 1e6;
}

Measured report(const std::string& dir, int tests) {
  Measured m = run(dir,
                   {"--check", "--workspace", "tests.txt", "--iterations", std::to_string(kIterations),
                    "--diff", "--html", "report.html", "--junit", "junit.xml", "--json",
                    "summary.json"},
                   QUENDA_REPORT_BINARY);
  std::printf(
      "quenda-report on %d tests, %d metrics lines, --html --junit --json: %.2f s (CPU %.2f s), "
      "peak RSS %.0f MB; page %.1f MB, JUnit %.1f MB, JSON %.1f MB%s\n",
      tests, tests * kIterations, m.seconds, m.cpuSeconds, m.peakMb,
      megabytes(dir + "/report.html"), megabytes(dir + "/junit.xml"),
      megabytes(dir + "/summary.json"), ok(m) ? "" : " (failed)");
  std::fflush(stdout);
  return m;
}

struct Spread {
  double median = 0, low = 0, high = 0;
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

// The report of the 10,000 tests and of the 20,000 in turn, a few times, so
// that a change of the machine's load falls on both: the ratios of each pair.
void timeDoubling(const std::string& dir) {
  constexpr int kRounds = 3;
  writeRun(dir + "/10k", 10000);
  writeRun(dir + "/20k", 20000);
  std::vector<double> wall, cpu, rss;
  for (int i = 0; i < kRounds; ++i) {
    Measured one = report(dir + "/10k", 10000);
    Measured two = report(dir + "/20k", 20000);
    wall.push_back(two.seconds / one.seconds);
    cpu.push_back(two.cpuSeconds / one.cpuSeconds);
    rss.push_back(two.peakMb / one.peakMb);
  }
  Spread w = spread(wall), c = spread(cpu), r = spread(rss);
  std::printf(
      "doubling the input, median (range) of %d pairs: %.2fx the time (%.2f-%.2f), %.2fx the CPU "
      "time (%.2f-%.2f), %.2fx the peak RSS (%.2f-%.2f) (target 2.1x or less)\n",
      kRounds, w.median, w.low, w.high, c.median, c.low, c.high, r.median, r.low, r.high);
}

// The report of 100,000 tests of 100 replays (10,000,000 metrics lines)
// against its targets: 30 s, 1 GB of peak RSS, and a JSON file of at most ten
// times the page. The run files take about 1.1 GB of disk; they go when the
// figure is printed.
void timeHundredThousand(const std::string& dir) {
  constexpr int kTests = 100000;
  writeRun(dir + "/100k", kTests);
  Measured m = report(dir + "/100k", kTests);
  const double page = megabytes(dir + "/100k/report.html");
  const double json = megabytes(dir + "/100k/summary.json");
  std::printf("  100,000 tests: %.1f s (target 30 or less), peak RSS %.0f MB (target 1,000 or "
              "less), JSON %.1fx the page (target 10 or less)\n",
              m.seconds, m.peakMb, page > 0 ? json / page : 0);
  std::error_code ignored;
  fs::remove_all(dir + "/100k", ignored);
}

// Appended to a copy of the page: on load, the layout of the whole page and
// the time since the navigation started, into the DOM that --dump-dom prints.
constexpr const char* kProbe = R"(<script>
addEventListener('load', () => {
  document.body.offsetHeight;
  const opened = performance.now();
  const paint = performance.getEntriesByName('first-contentful-paint')[0];
  document.documentElement.dataset.openedMs = opened.toFixed(1);
  document.documentElement.dataset.paintMs = paint ? paint.startTime.toFixed(1) : '-1';
});
</script>
)";

struct Opened {
  double wallSeconds = 0, openedMs = -1, paintMs = -1;
};

double attribute(const std::string& dom, const std::string& name) {
  size_t at = dom.find(name + "=\"");
  return at == std::string::npos ? -1 : std::atof(dom.c_str() + at + name.size() + 2);
}

// One headless load of a copy of `page` with the probe, its DOM into a file.
Opened openOnce(const std::string& browser, const std::string& page, const std::string& dir) {
  std::string timed = dir + "/timed-" + fs::path(page).filename().string();
  {
    std::ifstream in(page);
    std::stringstream html;
    html << in.rdbuf();
    std::string text = html.str();
    size_t end = text.rfind("</body>");
    text.insert(end == std::string::npos ? text.size() : end, kProbe);
    std::ofstream(timed) << text;
  }
  quenda::test::TempDir profile("quenda-chromium-profile");
  std::string dom = dir + "/timed-dom.html";
  std::string command = browser + " --headless --no-sandbox --disable-gpu --user-data-dir=" +
                        profile.path() + " --dump-dom 'file://" + fs::absolute(timed).string() +
                        "' >'" + dom + "' 2>/dev/null";
  auto start = std::chrono::steady_clock::now();
  int status = std::system(command.c_str());
  Opened o;
  o.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (status != 0) return o;
  std::ifstream in(dom);
  std::stringstream text;
  text << in.rdbuf();
  o.openedMs = attribute(text.str(), "data-opened-ms");
  o.paintMs = attribute(text.str(), "data-paint-ms");
  return o;
}

// The page against an empty one, a few loads of each in turn.
void timePage(const std::string& browser, const std::string& page, const std::string& dir) {
  constexpr int kLoads = 3;
  std::ofstream(dir + "/empty.html") << "<!DOCTYPE html>\n<title>empty</title>\n<body>\n</body>\n";
  std::vector<double> opened, wall, paint, emptyOpened;
  bool failed = false;
  for (int i = 0; i < kLoads; ++i) {
    Opened empty = openOnce(browser, dir + "/empty.html", dir);
    Opened full = openOnce(browser, page, dir);
    failed |= empty.openedMs < 0 || full.openedMs < 0;
    emptyOpened.push_back(empty.openedMs / 1000);
    opened.push_back((full.openedMs - empty.openedMs) / 1000);
    wall.push_back(full.wallSeconds - empty.wallSeconds);
    paint.push_back(full.paintMs / 1000);
  }
  Spread o = spread(opened), e = spread(emptyOpened), w = spread(wall), p = spread(paint);
  std::printf(
      "the 10,000-test page in headless Chromium, median (range) of %d loads: opened (load event "
      "run, whole page laid out) %.2f s (%.2f-%.2f) beyond an empty page's %.2f s (target 2 s or "
      "less); the whole --dump-dom run %.2f s (%.2f-%.2f) beyond an empty page's; first paint "
      "at %.2f s (%.2f-%.2f)%s\n",
      kLoads, o.median, o.low, o.high, e.median, w.median, w.low, w.high, p.median, p.low, p.high,
      failed ? " (a load failed)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  quenda::test::TempDir scratch("quenda-report-scale");
  std::string dir = argc > 1 ? argv[1] : scratch.path();
  timeDoubling(dir);
  timeHundredThousand(dir);

  const char* chromium = std::getenv("QUENDA_CHROMIUM");
  std::string browser = chromium ? chromium : "chromium";
  if (std::system(("command -v " + browser + " >/dev/null 2>&1").c_str()) != 0) {
    std::printf("page in a browser: no chromium (Debian package chromium)\n");
    return 0;
  }
  timePage(browser, dir + "/10k/report.html", dir);
  return 0;
}
