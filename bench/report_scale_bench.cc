// quenda-report at scale: 10,000 tests of 100 replays (1,000,000 metrics
// lines), every hundredth test with a changed line and results lines, with the
// workspace check, the diffs and all three output files; then the same with
// twice the tests. Prints the wall time, peak RSS and the size of each
// output, the cost of the doubled input against the first (target 2.1x or
// less), and how long headless Chromium takes to load the 10,000-test page
// (target: under 10 MB, within 2 s); asserts nothing.
//   report_scale_bench [DIR]   writes the run files to DIR and keeps them
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
  writeRun(dir, tests);
  Measured m = run(dir,
                   {"--check", "--workspace", "tests.txt", "--iterations", std::to_string(kIterations),
                    "--diff", "--html", "report.html", "--junit", "junit.xml", "--json",
                    "summary.json"},
                   QUENDA_REPORT_BINARY);
  std::printf(
      "quenda-report on %d tests, %d metrics lines, --html --junit --json: %.2f s, peak RSS "
      "%.0f MB; page %.1f MB, JUnit %.1f MB, JSON %.1f MB%s\n",
      tests, tests * kIterations, m.seconds, m.peakMb, megabytes(dir + "/report.html"),
      megabytes(dir + "/junit.xml"), megabytes(dir + "/summary.json"), ok(m) ? "" : " (failed)");
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  quenda::test::TempDir scratch("quenda-report-scale");
  std::string dir = argc > 1 ? argv[1] : scratch.path();
  Measured one = report(dir + "/10k", 10000);
  Measured two = report(dir + "/20k", 20000);
  std::printf("doubling the input: %.2fx the time, %.2fx the peak RSS (target 2.1x or less)\n",
              two.seconds / one.seconds, two.peakMb / one.peakMb);

  const char* chromium = std::getenv("QUENDA_CHROMIUM");
  std::string browser = chromium ? chromium : "chromium";
  if (std::system(("command -v " + browser + " >/dev/null 2>&1").c_str()) != 0) {
    std::printf("page in a browser: no chromium (Debian package chromium)\n");
    return 0;
  }
  quenda::test::TempDir profile("quenda-chromium-profile");
  auto open = [&](const std::string& page) {
    return run(dir, {"--headless", "--no-sandbox", "--disable-gpu",
                     "--user-data-dir=" + profile.path(), "--dump-dom",
                     "file://" + fs::absolute(page).string()},
               browser.c_str());
  };
  std::ofstream(dir + "/empty.html") << "<!DOCTYPE html>\n<title>empty</title>\n";
  Measured empty = open(dir + "/empty.html");
  Measured load = open(dir + "/10k/report.html");
  std::printf("the 10,000-test page in headless Chromium (start, load, layout, DOM out): %.2f s, "
              "an empty page %.2f s: %.2f s for the page (target 2 s or less)%s\n",
              load.seconds, empty.seconds, load.seconds - empty.seconds,
              ok(load) ? "" : " (failed)");
  return 0;
}
