// quenda-report --learn-masks on the files of a play run of 1,000 tests of
// 20 replays, each page with a counter, a UUID and a time stamp that vary
// from replay to replay; then the check with the file it wrote. Prints the
// wall time and peak resident memory of each against the target (learning
// under 2 s); asserts nothing.
//   learn_masks_bench [DIR]   writes the run files to DIR and keeps them
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/measured_run.h"
#include "tests/temp_dir.h"

namespace {

constexpr int kTests = 1000;
constexpr int kReplays = 20;
// Must stay above 40, the index of the last changing line in page; the count of results lines
// printed by main assumes three changed lines per replay.
constexpr int kPageLines = 60;

// Fills from the right, padding with zeros and dropping higher digits: 255 in 4 digits gives 00ff,
// 0x12345 gives 2345.
std::string hex(unsigned long v, int digits) {
  std::string out(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, v /= 16)
    out[static_cast<size_t>(i)] = "0123456789abcdef"[v % 16];
  return out;
}

// Replay 0 is the recording.
std::vector<std::string> page(int test, int replay) {
  unsigned long seed =
      static_cast<unsigned long>(test) * 7919UL + static_cast<unsigned long>(replay) * 104729UL;
  std::vector<std::string> lines;
  // Three lines vary with the replay, within ranges that keep them well formed: test 73, replay 20
  // gives visitor 7320 and a time with minute 30, second 33 and fraction 120. The UUID's third and
  // fourth groups start with a fixed 4 and a.
  for (int l = 0; l < kPageLines; ++l) {
    if (l == 5)
      lines.push_back("<p>You are visitor " + std::to_string(test * 100 + replay) + ".</p>");
    else if (l == 20)
      lines.push_back("<p>Request id: " + hex(seed * 2654435761UL, 8) + "-" + hex(seed, 4) + "-4" +
                      hex(seed * 31, 3) + "-a" + hex(seed * 17, 3) + "-" + hex(seed * 40503UL, 12) +
                      "</p>");
    else if (l == 40)
      lines.push_back("<footer>Served at 2026-12-20T10:" + std::to_string(10 + replay) + ":" +
                      std::to_string(10 + (test % 50)) + "." + std::to_string(100 + replay) +
                      "Z by web-1</footer>");
    else
      lines.push_back("<p>Line " + std::to_string(l) + " of page " + std::to_string(test) +
                      ", which does not change.</p>");
  }
  return lines;
}

void writeRun(const std::string& dir) {
  std::ofstream workspace(dir + "/tests.txt"), metrics(dir + "/PerformanceMetrics-1.txt"),
      results(dir + "/TestResults.txt");
  for (int t = 0; t < kTests; ++t) {
    // The key joins the workspace file's name to the test's with nothing between, as in
    // tests.txtpage7; the metrics, results and reply files all use it.
    std::string name = "page" + std::to_string(t), key = "tests.txt" + name;
    workspace << name << ",http://127.0.0.1/" << name << "\n";
    std::vector<std::string> expected = page(t, 0);
    std::ofstream exp(dir + "/" + key + "-exp.txt");
    for (const std::string& line : expected) exp << line << "\n";
    for (int r = 1; r <= kReplays; ++r) {
      metrics << key << " ," << r << " - " << (t * 7 + r * 13) % 300 << "\n";
      std::vector<std::string> actual = page(t, r);
      // Both pages have kPageLines lines, so one index serves both. Only lines that differ from
      // the recording are written.
      for (size_t l = 0; l < actual.size(); ++l)
        if (actual[l] != expected[l]) results << key << ",  Failed," << actual[l] << "\n";
      if (r == kReplays) {
        std::ofstream act(dir + "/" + key + "-act.txt");
        for (const std::string& line : actual) act << line << "\n";
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  quenda::test::TempDir scratch("quenda-learn-masks-bench");
  std::string dir = argc > 1 ? argv[1] : scratch.path();
  std::filesystem::create_directories(dir);
  // The streams close when this returns, so the programs started next read complete files.
  writeRun(dir);

  using quenda::bench::Measured;
  Measured learning = quenda::bench::measureRun(
      QUENDA_REPORT_BINARY, dir, {"--learn-masks", "learned.txt", "--workspace", "tests.txt"});
  // Serves as a counter: one x per non-empty line that does not start with # or [, so its length
  // is the number of masks printed. It stays empty if the file cannot be opened.
  std::string learned;
  {
    std::ifstream in(dir + "/learned.txt");
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#' && line[0] != '[') learned += "x";
  }
  std::printf(
      "quenda-report --learn-masks on %d tests of %d replays (%d results lines): %.2f s, peak RSS "
      "%.1f MB, %zu masks learned, exit code %d (target: under 2 s)\n",
      kTests, kReplays, kTests * kReplays * 3, learning.seconds, learning.peakMb, learned.size(),
      learning.code);
  // Has to follow the learning run, whose learned.txt it reads from dir. The exit codes are only
  // printed; main returns 0 whatever they are.
  Measured checking = quenda::bench::measureRun(
      QUENDA_REPORT_BINARY, dir,
      {"--check", "--workspace", "tests.txt", "--ignore-file", "learned.txt"});
  std::printf(
      "quenda-report --check with the learned file: %.2f s, peak RSS %.1f MB, exit code %d "
      "(0: every test passed)\n",
      checking.seconds, checking.peakMb, checking.code);
  return 0;
}
