// A fetch of a 499,999-byte reply on the loopback network through Plumo,
// against a bare libcurl easy transfer of the same URL into memory. Prints the
// ratio of the two medians; the target is 1.10 or less. A third figure, the
// internet layer alone reading into the caller's buffer, tells the layer's
// share from Plumo's.
#include <curl/curl.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "formclient/plumo.h"
#include "platform/internet.h"
#include "tests/loopback_http_server.h"

namespace {

using quenda::platform::DWORD;
using quenda::platform::HINTERNET;
using quenda::platform::INTERNET_FLAG_RELOAD;
using quenda::platform::INTERNET_OPEN_TYPE_PRECONFIG;
using quenda::platform::InternetCloseHandle;
using quenda::platform::InternetOpenA;
using quenda::platform::InternetOpenUrlA;
using quenda::platform::InternetReadFile;

// Both the size of the served reply and the limit of the two readers that fill a buffer; a
// benchmark fails unless exactly this many bytes arrive.
constexpr int kCapacity = 499'999;
constexpr int kRepetitions = 30;

quenda::test::LoopbackHttpServer* server = nullptr;
// Set by startServer and read by every benchmark, so main starts the server before it runs them.
std::string replyUrl;

void startServer() {
  // Static, so the request handler can use it without a capture and the text is built once: a to z
  // repeated, with byte 26 an 'a' again.
  static const std::string reply = [] {
    std::string text(kCapacity, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
  }();
  server = new quenda::test::LoopbackHttpServer;
  server->http().Get("/reply", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(reply, "text/plain");
  });
  server->start();
  replyUrl = server->url("/reply");
}

void BM_PlumoFetch(benchmark::State& state) {
  std::vector<char> buffer(kCapacity + 1);
  // The buffer is made outside the timed loop, but each pass makes and destroys its own Plumo, so
  // that cost counts as part of the fetch.
  for (auto _ : state) {
    wirekit::Plumo plumo;
    plumo.setBaseUrl(replyUrl.c_str());
    plumo.submit();
    // A truncated reply would look fast, so both the result and the length are checked.
    // SkipWithError does not leave the loop by itself, hence the break.
    if (!plumo.readReply(buffer.data(), kCapacity) || plumo.replyLength() != kCapacity) {
      state.SkipWithError("short reply");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
}

void BM_LayerFetch(benchmark::State& state) {
  const std::string url = replyUrl + "?";
  std::vector<char> buffer(kCapacity + 1);
  for (auto _ : state) {
    HINTERNET session =
        InternetOpenA("Plumo 1", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET file =
        InternetOpenUrlA(session, url.c_str(), nullptr, 0, INTERNET_FLAG_RELOAD, 0);
    std::size_t total = 0;
    DWORD got = 0;
    // A read may bring less than asked, so each continues where the last ended: after 100,000
    // bytes the next asks for at most 399,999. Zero bytes means the end. A null file skips the
    // loop, and the size check below then reports the total of 0.
    while (file != nullptr && total < kCapacity &&
           InternetReadFile(file, buffer.data() + total,
                            static_cast<DWORD>(kCapacity - total), &got) &&
           got > 0) {
      total += got;
    }
    InternetCloseHandle(session);
    if (file != nullptr) InternetCloseHandle(file);
    if (total != kCapacity) {
      state.SkipWithError("short reply");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
}

// libcurl calls this for each piece of the body; returning anything but the number of bytes handed
// over would make it abort the transfer.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_CurlEasyFetch(benchmark::State& state) {
  // The same URL, "?" included, as the test runner requests it.
  const std::string url = replyUrl + "?";
  std::string body;
  for (auto _ : state) {
    // Without this the second pass would append to the first and end at 999,998 bytes.
    body.clear();
    // An easy handle owns its connection cache, so a new one per pass makes each transfer connect
    // afresh.
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    // CURLE_OK alone also covers an HTTP error reply, so the size is checked too.
    if (code != CURLE_OK || body.size() != kCapacity) {
      state.SkipWithError("failed transfer");
      break;
    }
    benchmark::DoNotOptimize(body.data());
  }
}

BENCHMARK(BM_PlumoFetch)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LayerFetch)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CurlEasyFetch)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// Prints as the console reporter does and keeps each benchmark's median.
class MedianKeeper : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        // Keyed by the bare function name, since the full run name also carries suffixes such as
        // the repetitions. The value is in microseconds, the unit set on each benchmark.
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  startServer();

  MedianKeeper reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto bare = reporter.medians.find("BM_CurlEasyFetch");
  // A benchmark filter on the command line can leave the bare transfer out; no ratio is printed
  // then.
  if (bare != reporter.medians.end() && bare->second > 0) {
    std::printf("median fetch of %d bytes, bare libcurl: %.1f us\n", kCapacity, bare->second);
    for (const auto& [name, label] : {std::pair{"BM_PlumoFetch", "Plumo"},
                                      std::pair{"BM_LayerFetch", "internet layer alone"}}) {
      const auto found = reporter.medians.find(name);
      if (found == reporter.medians.end()) continue;
      std::printf("median fetch, %s: %.1f us, ratio to bare libcurl %.3f%s\n", label,
                  found->second, found->second / bare->second,
                  found->first == "BM_PlumoFetch" ? " (target 1.10 or less)" : "");
    }
  }
  server->stop();
  return 0;
}
