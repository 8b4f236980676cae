// One replay and its report on the loopback network, against the floor of
// what the same work costs with libcurl alone; and the duration that a replay
// reports, against libcurl's own total time for the same page.
//
// Prints:
//   - the median time of replayTest + reportReplay for a 499,999-byte reply
//     (the pause left out), the median of a bare libcurl transfer of the same
//     URL into a file plus a byte comparison of that file with the expected
//     reply, and their ratio (target 1.25 or less);
//   - the median of the timed span alone (replayTest: the fetch and the
//     storing of the actual reply) against a bare libcurl fetch into memory
//     plus a plain write of the bytes to a file (target 1.15 or less);
//   - for a page that answers after 200 ms, the median difference between the
//     duration in the metrics line and libcurl's CURLINFO_TOTAL_TIME_T
//     (target 1 ms or less).
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/loopback_http_server.h"
#include "runner/replay.h"
#include "runfiles/run_files.h"
#include "runner/comparison.h"
#include "tests/temp_dir.h"
#include "timing/clock.h"
#include "timing/quenda.h"
#include "util/replacing_writer.h"

namespace {

// What the run driver does after a replay's end mark: the actual reply takes
// its place, and the next one's temporary file is made.
void settle(quenda::ReplacingWriter& writer, const quenda::ReplyBuffer& reply) {
  std::string file, error;
  writer.commit(reply.fileBytes(), file, error);
  writer.prepare();
}

constexpr int kRounds = 40;
const char* kWorkspace = "bench.txt";

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

size_t toFile(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

std::string slurp(const std::string& path) {
  std::string bytes(std::filesystem::file_size(path), '\0');
  FILE* file = std::fopen(path.c_str(), "rb");
  size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  bytes.resize(got);
  return bytes;
}

// The floor: fetch into a file, then compare it with the expected reply.
double bareTransferMicros(const std::string& url, const std::string& expectedFile) {
  int64_t start = quenda::monotonicMicros();
  FILE* file = std::fopen("floor-act.txt", "wb");
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, toFile);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
  CURLcode code = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  std::fputc('\n', file);
  std::fclose(file);
  bool same = slurp("floor-act.txt") == slurp(expectedFile);
  int64_t end = quenda::monotonicMicros();
  if (code != CURLE_OK || !same) {
    std::fprintf(stderr, "replay_bench: the bare transfer failed or differed\n");
    std::exit(1);
  }
  return static_cast<double>(end - start);
}

size_t toMemory(char* data, size_t size, size_t count, void* buffer) {
  static_cast<std::string*>(buffer)->append(data, size * count);
  return size * count;
}

// The floor of the timed span: a bare libcurl fetch into memory, then a
// plain write of the same bytes, and the line end, to a file.
double bareFetchAndWriteMicros(const std::string& url, size_t expectedSize) {
  std::string body;
  body.reserve(expectedSize);
  int64_t start = quenda::monotonicMicros();
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, toMemory);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  CURLcode code = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  FILE* file = std::fopen("floor-act.txt", "wb");
  std::fwrite(body.data(), 1, body.size(), file);
  std::fputc('\n', file);
  std::fclose(file);
  int64_t end = quenda::monotonicMicros();
  if (code != CURLE_OK || body.size() != expectedSize) {
    std::fprintf(stderr, "replay_bench: the bare fetch failed\n");
    std::exit(1);
  }
  return static_cast<double>(end - start);
}

double curlTotalMillis(const std::string& url) {
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION,
      +[](char*, size_t size, size_t count, void*) { return size * count; });
  curl_easy_perform(easy);
  curl_off_t total = 0;
  curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &total);
  curl_easy_cleanup(easy);
  return static_cast<double>(total) / 1000.0;
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string reply(499'999, 'x');
  for (size_t i = 0; i < reply.size(); i += 80) reply[i] = '\n';

  quenda::test::LoopbackHttpServer server;
  server.http().Get("/reply", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(reply, "text/html");
  });
  server.http().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    res.set_content(std::string(2000, 's'), "text/html");
  });
  server.start();

  quenda::test::TempDir dir("quenda-bench");
  std::filesystem::current_path(dir.path());
  quenda::SharedRunFile results;
  results.open(std::string(quenda::kResultsFile));
  quenda::ReplyBuffer fetched;
  quenda::SharedRunFile metrics;
  metrics.open(quenda::metricsFileName("bench"));
  quenda::ReplacingWriter writer;
  quenda::ExpectedReply expected;

  // The expected replies, recorded once.
  std::string url = server.url("/reply");
  // "Test recorded: " lines are not figures.
  std::ostringstream recorded;
  std::streambuf* out = std::cout.rdbuf(recorded.rdbuf());
  quenda::recordTest("page", url, kWorkspace);
  quenda::recordTest("slow", server.url("/slow"), kWorkspace);
  std::cout.rdbuf(out);
  std::string expectedFile = quenda::expectedReplyFile(quenda::testKey(kWorkspace, "page"));

  std::vector<double> replay, floor;
  for (int round = 0; round < kRounds; ++round) {
    // Alternated, so that a drift of the machine's speed hits both alike.
    int64_t start = quenda::monotonicMicros();
    int64_t mark = startTiming();
    if (quenda::replayTest("page", url, kWorkspace, fetched, writer) != 0) return 1;
    settle(writer, fetched);
    quenda::reportReplay("page", kWorkspace, round + 1, mark, fetched, expected, results, metrics);
    replay.push_back(static_cast<double>(quenda::monotonicMicros() - start));
    floor.push_back(bareTransferMicros(url + "?", expectedFile));
  }
  if (slurp(std::string(quenda::kResultsFile)) != "") std::fprintf(stderr, "replay_bench: replies differed\n");
  std::printf(
      "replay + report of %zu bytes: median %.0f us; bare libcurl to a file + compare: "
      "median %.0f us; ratio %.3f (target 1.25 or less)\n",
      reply.size(), median(replay), median(floor), median(replay) / median(floor));

  // The timed span alone: what startTiming and endTiming bracket.
  std::vector<double> span, bare;
  for (int round = 0; round < kRounds; ++round) {
    int64_t start = quenda::monotonicMicros();
    if (quenda::replayTest("page", url, kWorkspace, fetched, writer) != 0) return 1;
    settle(writer, fetched);
    span.push_back(static_cast<double>(quenda::monotonicMicros() - start));
    bare.push_back(bareFetchAndWriteMicros(url + "?", reply.size()));
  }
  std::printf(
      "timed span of a %zu-byte replay: median %.0f us; bare libcurl into memory + a write "
      "of the bytes to a file: median %.0f us; ratio %.3f (target 1.15 or less)\n",
      reply.size(), median(span), median(bare), median(span) / median(bare));

  std::vector<double> differences;
  for (int round = 0; round < 25; ++round) {
    int64_t start = startTiming();
    if (quenda::replayTest("slow", server.url("/slow"), kWorkspace, fetched, writer) != 0) return 1;
    settle(writer, fetched);
    int64_t measured = getTimings(start, endTiming());
    double total = curlTotalMillis(server.url("/slow?"));
    differences.push_back(std::fabs(static_cast<double>(measured) - total));
  }
  std::printf(
      "duration of a 200 ms page against libcurl's time_total: median difference "
      "%.2f ms (target 1 ms or less)\n",
      median(differences));

  std::filesystem::current_path("/");
  server.stop();
  return 0;
}
