// The first replay of a run against the others: a fresh process takes the
// network library's one-off start-up before its first pause, as the run
// driver does, so the first timed span holds the replay alone. Target: the
// first within 0.2 ms of the median of the others. The same without the
// start-up done beforehand shows what it costs.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/internet.h"
#include "runner/replay.h"
#include "util/replacing_writer.h"
#include "tests/loopback_http_server.h"
#include "tests/temp_dir.h"
#include "timing/clock.h"

namespace {

// What the run driver does after a replay's end mark: the actual reply takes
// its place, and the next one's temporary file is made.
void settle(quenda::ReplacingWriter& writer, const quenda::ReplyBuffer& reply) {
  std::string file, error;
  writer.commit(reply.fileBytes(), file, error);
  writer.prepare();
}

constexpr int kProcesses = 60;
constexpr int kReplays = 10;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// In a fresh process: the first replay's time minus the median of the others,
// in microseconds.
double firstMinusRest(const std::string& url, bool prepared) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    std::ostringstream silenced;
    std::cout.rdbuf(silenced.rdbuf());
    quenda::ReplyBuffer reply;
    quenda::ReplacingWriter writer;
    if (prepared) {
      // As the run driver does before its first pause.
      quenda::platform::prepareInternet();
      reply.storage();
    }
    std::vector<double> spans;
    for (int i = 0; i < kReplays; ++i) {
      int64_t start = quenda::monotonicMicros();
      if (quenda::replayTest("page", url, "bench.txt", reply, writer) != 0) _exit(1);
      settle(writer, reply);
      spans.push_back(static_cast<double>(quenda::monotonicMicros() - start));
    }
    double first = spans.front();
    spans.erase(spans.begin());
    double difference = first - median(spans);
    if (write(pipeFds[1], &difference, sizeof difference) != sizeof difference) _exit(1);
    _exit(0);
  }
  close(pipeFds[1]);
  double difference = 0;
  bool got = read(pipeFds[0], &difference, sizeof difference) == sizeof difference;
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "first_replay_bench: a replay failed\n");
    std::exit(1);
  }
  return difference;
}

}  // namespace

int main() {
  quenda::test::LoopbackHttpServer server;
  server.http().Get("/page", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(10'000, 'p'), "text/html");
  });
  server.start();
  quenda::test::TempDir dir("quenda-first-replay");
  std::filesystem::current_path(dir.path());

  for (bool prepared : {true, false}) {
    std::vector<double> differences;
    for (int i = 0; i < kProcesses; ++i)
      differences.push_back(firstMinusRest(server.url("/page"), prepared));
    std::printf("first replay minus the median of the others, %s: median %.3f ms%s\n",
                prepared ? "start-up before the first pause" : "start-up inside the first replay",
                median(differences) / 1000, prepared ? " (target 0.2 ms or less)" : "");
  }
  std::filesystem::current_path("/");
  server.stop();
  return 0;
}
