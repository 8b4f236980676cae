// quenda-report on a large run: 100,000 metrics lines of 1,000 tests and
// 50,000 results lines, with the workspace check, a mask, the diffs and all
// three output files; then 1,000 tests of 200 replays each against a
// baseline run of the same size, with duration limits and all three output
// files. Prints each run's wall time and peak resident memory against the
// targets (under 1 s, under 100 MB); asserts nothing.
//   report_bench [DIR]   writes the run files to DIR and keeps them
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/measured_run.h"
#include "tests/temp_dir.h"

namespace {

constexpr int kTests = 1000;
constexpr int kIterations = 100;     // 100,000 metrics lines
constexpr int kResultsPerTest = 50;  // 50,000 results lines
constexpr int kReplyLines = 200;

void writeRun(const std::string& dir) {
  std::ofstream workspace(dir + "/tests.txt"), metrics(dir + "/PerformanceMetrics-1.txt"),
      results(dir + "/TestResults.txt");
  for (int t = 0; t < kTests; ++t) {
    std::string name = "page" + std::to_string(t), key = "tests.txt" + name;
    workspace << name << ",http://127.0.0.1/" << name << "\n";
    for (int i = 1; i <= kIterations; ++i)
      metrics << key << " ," << i << " - " << (t * 7 + i * 13) % 500 << "\n";
    for (int r = 0; r < kResultsPerTest; ++r)
      results << key << ",  Failed,<p>visitor " << r << " of page " << t << "</p>\n";
    std::ofstream expected(dir + "/" + key + "-exp.txt"), actual(dir + "/" + key + "-act.txt");
    for (int l = 0; l < kReplyLines; ++l) {
      expected << "<p>line " << l << " of page " << t << "</p>\n";
      // Every tenth page has a line of its own in the middle.
      if (t % 10 == 0 && l == kReplyLines / 2) actual << "<p>new line</p>\n";
      actual << "<p>line " << l << " of page " << t << "</p>\n";
    }
  }
}

// The gated run: 200 replays of each test, every tenth test 20% slower than
// in the baseline run of baseline/, whose durations come from two users.
constexpr int kGatedIterations = 200;

void writeGatedRun(const std::string& dir) {
  std::filesystem::create_directories(dir + "/baseline");
  std::ofstream metrics(dir + "/PerformanceMetrics-1.txt"), results(dir + "/TestResults.txt"),
      before1(dir + "/baseline/PerformanceMetrics-1.txt"),
      before2(dir + "/baseline/PerformanceMetrics-2.txt");
  for (int t = 0; t < kTests; ++t) {
    std::string key = "tests.txtpage" + std::to_string(t);
    int typical = 10 + (t * 37) % 1990, spread = typical / 25 + 1;
    for (int i = 1; i <= kGatedIterations; ++i) {
      int jitter = (t * 7 + i * 13) % (2 * spread + 1) - spread;
      int now = typical + (t % 10 == 0 ? typical / 5 : 0) + jitter;
      metrics << key << " ," << i << " - " << now << "\n";
      (i % 2 ? before1 : before2) << key << " ," << (i + 1) / 2 << " - "
                                  << typical + (jitter * 3) % (spread + 1) << "\n";
    }
  }
}

// Runs quenda-report with `args` in `dir`, standard output to /dev/null.
quenda::bench::Measured measure(const std::string& dir, std::vector<const char*> args) {
  quenda::bench::Measured m = quenda::bench::measureRun(QUENDA_REPORT_BINARY, dir, std::move(args));
  if (m.code < 0 || m.code > 1)
    std::fprintf(stderr, "report_bench: quenda-report failed (exit code %d)\n", m.code);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  quenda::test::TempDir scratch("quenda-report-bench");
  std::string dir = argc > 1 ? argv[1] : scratch.path();
  std::filesystem::create_directories(dir);
  writeRun(dir);

  quenda::bench::Measured plain =
      measure(dir, {"--workspace", "tests.txt", "--iterations", "100", "--ignore", "visitor [0-9]+",
                    "--diff", "--per-user", "--html", "report.html", "--junit", "junit.xml",
                    "--json", "summary.json"});
  if (plain.code < 0 || plain.code > 1) return 1;
  std::printf(
      "quenda-report on %d metrics lines of %d tests and %d results lines: %.2f s, "
      "peak RSS %.1f MB (targets: under 1 s, under 100 MB)\n",
      kTests * kIterations, kTests, kTests * kResultsPerTest, plain.seconds, plain.peakMb);

  std::string gated = dir + "/gated";
  std::filesystem::create_directories(gated);
  writeGatedRun(gated);
  quenda::bench::Measured compared =
      measure(gated, {"--check", "--baseline", "baseline", "--max-slowdown", "10", "--max",
                      "median=1500", "--max", "p99=2500", "--html", "report.html", "--junit",
                      "junit.xml", "--json", "summary.json"});
  if (compared.code < 0 || compared.code > 1) return 1;
  std::printf(
      "quenda-report --baseline on %d tests of %d replays against a baseline of the same size, "
      "with limits and all three files: %.2f s, peak RSS %.1f MB (targets: under 1 s, under "
      "100 MB)\n",
      kTests, kGatedIterations, compared.seconds, compared.peakMb);
  return 0;
}
