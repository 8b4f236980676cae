// Peak resident memory of a process that reads a 100 MB reply to the
// capacity through Plumo, against the same process reading an empty reply.
// The target is no more than 1 MB apart: the layer holds a fixed buffer, not
// the reply.
//
//   peak_rss_bench              serves both replies on 127.0.0.1, runs itself
//                               once for each and prints the two figures
//   peak_rss_bench --fetch URL  fetches URL as the test runner does and prints
//                               its own peak resident memory in KiB and the
//                               length of the reply it read
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formclient/plumo.h"
#include "tests/loopback_http_server.h"

namespace {

constexpr int kCapacity = 499'999;
constexpr std::size_t kHugeReply = 100u * 1024 * 1024;

int fetchAndReport(const char* url) {
  std::size_t replyLength = 0;
  {
    // The test runner's reply buffer, and its one fetch.
    std::vector<char> buffer(kCapacity + 1);
    wirekit::Plumo plumo;
    plumo.setBaseUrl(url);
    try {
      plumo.submit();
      if (!plumo.readReply(buffer.data(), kCapacity)) {
        std::fprintf(stderr, "no reply from %s\n", url);
        return 1;
      }
    } catch (const wirekit::PlumoException& e) {
      std::fprintf(stderr, "%s: %s\n", e.message().c_str(), url);
      return 1;
    }
    replyLength = plumo.replyLength();
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld %zu\n", usage.ru_maxrss, replyLength);
  return 0;
}

struct ChildFigures {
  long peakKib = -1;
  std::size_t replyLength = 0;
};

// Runs this program on `url` and returns what it reported; peakKib is -1
// when it failed.
ChildFigures runChild(const std::string& self, const std::string& url) {
  ChildFigures figures;
  const std::string command = "'" + self + "' --fetch '" + url + "'";
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return figures;
  if (std::fscanf(child, "%ld %zu", &figures.peakKib, &figures.replyLength) != 2) {
    figures.peakKib = -1;
  }
  if (pclose(child) != 0) figures.peakKib = -1;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--fetch") == 0) return fetchAndReport(argv[2]);

  quenda::test::LoopbackHttpServer server;
  static const std::string slice(64 * 1024, 'x');
  server.http().Get("/huge", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kHugeReply, "text/plain",
                             [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(slice.data(), std::min(length, slice.size()));
                             });
  });
  server.http().Get("/empty", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("", "text/plain");
  });
  server.start();

  std::vector<char> self(4096);
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return 1;
  const std::string program(self.data(), static_cast<std::size_t>(n));

  const ChildFigures huge = runChild(program, server.url("/huge"));
  const ChildFigures empty = runChild(program, server.url("/empty"));
  server.stop();
  if (huge.peakKib < 0 || empty.peakKib < 0) {
    std::fprintf(stderr, "a fetch failed\n");
    return 1;
  }
  std::printf("peak RSS reading a 100 MB reply to the capacity (%zu bytes read): %ld KiB\n",
              huge.replyLength, huge.peakKib);
  std::printf("peak RSS reading an empty reply (%zu bytes read): %ld KiB\n", empty.replyLength,
              empty.peakKib);
  std::printf("difference: %ld KiB (target: no more than 1024 KiB)\n",
              huge.peakKib - empty.peakKib);
  return 0;
}
