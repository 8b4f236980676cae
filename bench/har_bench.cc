// quenda-har on a large recording: a HAR of 10,000 entries (about 47 MB) in
// which a quarter are pages with a query, a quarter images, a quarter form
// POSTs with a password and a stored base64 reply, and a quarter pages of
// another host; and the same with correlation to do: each page hands out a
// token in a hidden input that the form POST after it sends. Prints the
// conversions' wall time and peak resident memory against the targets (under
// 5 s, under 400 MB), and against another quenda-har on the same files when
// one is given (the one built before a change); asserts nothing.
// Then a page that polled one endpoint: 20,000 entries of one path, against
// 20,000 entries of as many paths, the floor (the naming of the tests once
// took 32.6 s for the one path, 1.03 s for the distinct ones).
//   har_bench [DIR [OTHER_QUENDA_HAR]]   writes the HARs and the conversions
//                                        to DIR and keeps them
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/temp_dir.h"

namespace {

constexpr int kEntries = 10000;

std::string base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    value = (value << 8) | c;
    bits += 8;
    while (bits >= 6) out += digits[(value >> (bits -= 6)) & 63];
  }
  if (bits > 0) out += digits[(value << (6 - bits)) & 63];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

// The token that page `n` hands out.
std::string tokenOf(int n) { return "t0k3n-" + std::to_string(n) + "-7f3a9c"; }

void writeHar(const std::string& path, bool correlated) {
  using nlohmann::json;
  std::string page = "<html>\n";
  for (int i = 0; i < 200; ++i) page += "<p>line of a page</p>\n";
  page += "</html>\n";
  const std::string coded = base64(page);
  json entries = json::array();
  for (int i = 0; i < kEntries; ++i) {
    const std::string n = std::to_string(i);
    json request = {{"method", "GET"}, {"headers", json::array()}};
    json content = {{"mimeType", "text/html"}, {"text", page}};
    switch (i % 4) {
      case 0:
        request["url"] = "http://shop.example/p/" + n + "?q=tea+" + n + "&n=2";
        if (correlated)
          content["text"] = page + "<input type=\"hidden\" name=\"csrf\" value=\"" + tokenOf(i) + "\">\n";
        break;
      case 1:
        request["url"] = "http://shop.example/img/" + n + ".png";
        content = {{"mimeType", "image/png"}, {"text", base64(std::string(2000, 'x'))},
                   {"encoding", "base64"}};
        break;
      case 2:
        request["method"] = "POST";
        request["url"] = "http://shop.example/form/" + n;
        request["postData"] = {{"mimeType", "application/x-www-form-urlencoded"},
                               {"text", "a=1&password=x&b=" + n +
                                            (correlated ? "&csrf=" + tokenOf(i - 2) : "")}};
        content = {{"mimeType", "text/html"}, {"text", coded}, {"encoding", "base64"}};
        break;
      default:
        request["url"] = "http://cdn.example/x/" + n;
    }
    entries.push_back({{"request", request},
                       {"response", {{"status", 200}, {"headers", json::array()},
                                     {"content", content}}}});
  }
  std::ofstream(path) << json{{"log", {{"version", "1.2"}, {"entries", entries}}}}.dump();
}

// A polling page's recording: `entries` small replies of one path, or of as
// many paths.
void writePollingHar(const std::string& path, int entries, bool onePath) {
  using nlohmann::json;
  json list = json::array();
  for (int i = 0; i < entries; ++i) {
    json request = {{"method", "GET"},
                    {"url", "http://shop.example/poll" + (onePath ? "" : "/" + std::to_string(i))},
                    {"headers", json::array()}};
    json content = {{"mimeType", "application/json"}, {"text", "{\"new\":0}"}};
    list.push_back({{"request", request},
                    {"response", {{"status", 200}, {"headers", json::array()}, {"content", content}}}});
  }
  std::ofstream(path) << json{{"log", {{"version", "1.2"}, {"entries", list}}}}.dump();
}

// Runs quenda-har on `har` in `dir`, into `workspace`: false when it failed.
bool convert(const std::string& dir, const std::string& har, const std::string& workspace,
             double& seconds, rusage& usage, const char* binary = QUENDA_HAR_BINARY) {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int devnull = ::open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    execl(binary, "quenda-har", har.c_str(), workspace.c_str(),
          static_cast<char*>(nullptr));
    _exit(126);
  }
  int status = 0;
  wait4(pid, &status, 0, &usage);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  std::fprintf(stderr, "har_bench: quenda-har %s failed (status %d)\n", har.c_str(), status);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  quenda::test::TempDir scratch("quenda-har-bench");
  const std::string dir = argc > 1 ? argv[1] : scratch.path();
  std::filesystem::create_directories(dir);
  const char* other = argc > 2 ? argv[2] : nullptr;
  writeHar(dir + "/big.har", false);
  writeHar(dir + "/tokens.har", true);
  rusage usage{};
  for (const std::string har : {"big.har", "tokens.har"}) {
    const double megabytes = static_cast<double>(std::filesystem::file_size(dir + "/" + har)) / 1e6;
    double seconds = 0;
    if (!convert(dir, har, "big.txt", seconds, usage)) return 1;
    std::printf(
        "quenda-har on %d entries (%.1f MB%s) into %d tests and their replies: %.2f s, peak RSS "
        "%.1f MB (targets: under 5 s, under 400 MB)\n",
        kEntries, megabytes, har == "tokens.har" ? ", 2,500 tokens to correlate" : "",
        kEntries / 2, seconds, static_cast<double>(usage.ru_maxrss) / 1024.0);
    if (other == nullptr) continue;
    double otherSeconds = 0;
    rusage otherUsage{};
    if (!convert(dir, har, "other.txt", otherSeconds, otherUsage, other)) return 1;
    std::printf("  %s on the same: %.2f s, peak RSS %.1f MB; this one takes %.2fx its time, "
                "%.2fx its memory\n",
                other, otherSeconds, static_cast<double>(otherUsage.ru_maxrss) / 1024.0,
                seconds / otherSeconds,
                static_cast<double>(usage.ru_maxrss) / static_cast<double>(otherUsage.ru_maxrss));
  }

  constexpr int kPolls = 20000;
  double onePath = 0, distinct = 0;
  writePollingHar(dir + "/poll.har", kPolls, true);
  writePollingHar(dir + "/paths.har", kPolls, false);
  if (!convert(dir, "poll.har", "poll.txt", onePath, usage) ||
      !convert(dir, "paths.har", "paths.txt", distinct, usage))
    return 1;
  std::printf("quenda-har on %d entries of one path: %.2f s; of %d paths (the floor): %.2f s\n",
              kPolls, onePath, kPolls, distinct);
  return 0;
}
