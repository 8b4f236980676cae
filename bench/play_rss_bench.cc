// Peak resident memory of a whole play run of the built program on a 100 MB
// reply, against the same run on an empty reply. Target: within 1 MB.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/loopback_http_server.h"
#include "tests/temp_dir.h"

namespace {

constexpr size_t kHuge = 100u * 1000 * 1000;

// Runs one play iteration of `url` in `dir`; returns the child's peak RSS in KiB.
long playPeakKiB(const std::string& dir, const std::string& url) {
  // The temporary stream dies at the end of this statement, so the file is flushed and closed
  // before the fork.
  std::ofstream(dir + "/tests.txt") << "page," << url << "\n";
  pid_t pid = fork();
  // The server's threads do not exist in the forked child, so it keeps to plain system calls until
  // execl replaces it.
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int devnull = ::open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    execl(QUENDA_BINARY, "quenda", "tests.txt", "1", "1", "1", static_cast<char*>(nullptr));
    // Reached only when execl fails; the nonzero status makes the parent's check below end the
    // benchmark.
    _exit(126);
  }
  int status = 0;
  rusage usage{};
  // Gives the usage of this child alone; RUSAGE_CHILDREN would keep the largest peak so far, and
  // an empty run would inherit the huge one's.
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "play_rss_bench: quenda failed (status %d)\n", status);
    std::exit(1);
  }
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  quenda::test::LoopbackHttpServer server;
  server.http().Get("/huge", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kHuge, "application/octet-stream",
                             [](size_t offset, size_t length, httplib::DataSink& sink) {
                               static const std::string block(65536, 'h');
                               // httplib calls again with the remaining length until kHuge bytes
                               // are sent: 1525 full blocks, then 57,600 bytes.
                               sink.write(block.data(), std::min(length, block.size()));
                               (void)offset;
                               return true;
                             });
  });
  server.http().Get("/empty", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("", "text/plain");
  });
  server.start();

  quenda::test::TempDir scratch("quenda-rss");
  const std::string& dir = scratch.path();
  long huge = 0, empty = 0;
  // Each figure is the highest of three runs, so the difference compares two maxima, not runs of
  // the same round.
  for (int round = 0; round < 3; ++round) {
    huge = std::max(huge, playPeakKiB(dir, server.url("/huge")));
    empty = std::max(empty, playPeakKiB(dir, server.url("/empty")));
  }
  std::printf(
      "peak RSS of a play run: 100 MB reply %ld KiB, empty reply %ld KiB, "
      "difference %ld KiB (target 1024 KiB or less)\n",
      huge, empty, huge - empty);
  server.stop();
  return 0;
}
