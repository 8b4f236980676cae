// A CI-sized run without pauses: 50 tests of 5 iterations on loopback with
// --pauses=none, its wall time against the sum of the durations it measured
// plus the start of the process. Target: under 2x that.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "runfiles/metrics_file.h"
#include "tests/loopback_http_server.h"
#include "tests/temp_dir.h"
#include "timing/clock.h"

namespace {

constexpr int kTests = 50;
constexpr int kIterations = 5;
constexpr int kPageMillis = 4;

// Runs the built quenda with `args` in `dir`, standard output dropped;
// returns its wall time in microseconds.
int64_t runQuenda(const std::string& dir, std::vector<std::string> args) {
  // Made before the fork: the server's threads run on, so the child may
  // only call async-signal-safe functions until it execs.
  std::vector<char*> argv{const_cast<char*>("quenda")};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int64_t start = quenda::monotonicMicros();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull < 0 || dup2(devnull, STDOUT_FILENO) < 0) _exit(126);
    execv(QUENDA_BINARY, argv.data());
    _exit(126);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  int64_t micros = quenda::monotonicMicros() - start;
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1)) {
    std::fprintf(stderr, "no_pause_bench: quenda failed (status %d)\n", status);
    std::exit(1);
  }
  return micros;
}

}  // namespace

int main() {
  quenda::test::LoopbackHttpServer server;
  // Each page takes a few milliseconds, as a page of a real site does, so
  // that the whole-millisecond durations of the metrics file add up to what
  // was measured rather than rounding to nothing.
  server.http().Get(R"(/page/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPageMillis));
    res.set_content(std::string(20'000, 'p') + req.matches[1].str() + "\n", "text/html");
  });
  server.start();
  quenda::test::TempDir dir("quenda-no-pause");
  {
    std::ofstream workspace(dir / "tests.txt");
    for (int i = 0; i < kTests; ++i)
      workspace << "page" << i << "," << server.url("/page/" + std::to_string(i)) << "\n";
  }
  runQuenda(dir.path(), {"--pauses=none", "tests.txt", "0"});

  // The start of the process: the usage text needs the timing library too.
  int64_t startMicros = INT64_MAX;
  for (int i = 0; i < 5; ++i) startMicros = std::min(startMicros, runQuenda(dir.path(), {}));

  int64_t wall = runQuenda(dir.path(), {"--pauses=none", "tests.txt", "1", "5", "1"});
  std::ifstream in(dir / "PerformanceMetrics-1.txt");
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> problems;
  std::vector<quenda::MetricsEntry> metrics =
      quenda::readMetrics(text.str(), "PerformanceMetrics-1.txt", problems);
  int64_t measuredMillis = 0;
  for (const quenda::MetricsEntry& m : metrics) measuredMillis += m.duration;
  double floorMicros = static_cast<double>(measuredMillis) * 1000 + static_cast<double>(startMicros);
  std::printf(
      "%d tests x %d iterations with --pauses=none: %zu replays, wall %.1f ms; measured "
      "durations %lld ms + process start %.1f ms; ratio %.2f (target under 2)\n",
      kTests, kIterations, metrics.size(), static_cast<double>(wall) / 1000,
      static_cast<long long>(measuredMillis), static_cast<double>(startMicros) / 1000,
      static_cast<double>(wall) / floorMicros);
  server.stop();
  return 0;
}
