// The canonical form of a 10 MB JSON reply (an array of small objects, the
// common shape of an API's list), and the comparison of two such replies
// whose keys come in another order. Each runs in a child process of its own,
// so that its peak resident memory is its own: printed against the targets
// (under 1 s, within 10 times the reply's size); asserts nothing.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "report/compare/canonical_json.h"
#include "report/compare/reply_compare.h"

namespace {

constexpr size_t kTarget = 10 * 1000 * 1000;

std::string reply(bool reordered) {
  std::string text = "{\"items\":[";
  for (size_t i = 0; text.size() < kTarget; ++i) {
    std::string id = std::to_string(i),
                price = std::to_string(i % 977) + "." + std::to_string(i % 100);
    if (i) text += ",";
    if (reordered)
      text += "{\"tags\":[\"a\",\"b\"],\"price\":" + price + ",\"name\":\"item number " + id +
              "\",\"id\":" + id + ",\"stock\":{\"shelf\":" + std::to_string(i % 40) +
              ",\"count\":" + std::to_string(i % 13) + "}}";
    else
      text += "{\"id\":" + id + ",\"name\":\"item number " + id + "\",\"price\":" + price +
              ",\"stock\":{\"count\":" + std::to_string(i % 13) +
              ",\"shelf\":" + std::to_string(i % 40) + "},\"tags\":[\"a\",\"b\"]}";
  }
  return text + "],\"total\":1}\n";
}

long peakKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Figures {
  double seconds = 0, extraMb = 0, replyMb = 0;
  size_t lines = 0;
};

// Runs `work` in a child, after it built its inputs, and reports what it
// took beyond them.
template <typename Work>
Figures inChild(Work work) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeEnds[0]);
    Figures f = work();
    if (write(pipeEnds[1], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) _exit(1);
    _exit(0);
  }
  close(pipeEnds[1]);
  Figures f;
  if (read(pipeEnds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) f = {};
  close(pipeEnds[0]);
  waitpid(pid, nullptr, 0);
  return f;
}

}  // namespace

int main() {
  using namespace quenda::report;
  Figures canonical = inChild([] {
    std::string text = reply(false);
    long before = peakKb();
    auto start = std::chrono::steady_clock::now();
    std::optional<CanonicalJson> c = canonicalJson(text);
    Figures f;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.extraMb = static_cast<double>(peakKb() - before) / 1024.0;
    f.replyMb = static_cast<double>(text.size()) / 1e6;
    f.lines = c ? c->size() : 0;
    return f;
  });
  std::printf(
      "canonical JSON of a %.1f MB reply: %zu lines in %.2f s, %.1f MB of memory beyond the reply "
      "(%.1f times its size; targets: under 1 s, within 10 times)\n",
      canonical.replyMb, canonical.lines, canonical.seconds, canonical.extraMb,
      canonical.extraMb / (canonical.replyMb > 0 ? canonical.replyMb : 1));

  Figures compared = inChild([] {
    std::string expected = reply(false), actual = reply(true);
    long before = peakKb();
    auto start = std::chrono::steady_clock::now();
    ReplyComparison c = compareReplies(&expected, &actual, {}, CompareMode::kAuto);
    Figures f;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.extraMb = static_cast<double>(peakKb() - before) / 1024.0;
    f.replyMb = static_cast<double>(expected.size()) / 1e6;
    f.lines = changedLineCount(c.hunks) + (c.json ? 0 : 1000000000);
    return f;
  });
  std::printf(
      "two %.1f MB JSON replies, keys reordered, compared: %zu changed lines in %.2f s, %.1f MB "
      "of memory beyond the replies\n",
      compared.replyMb, compared.lines, compared.seconds, compared.extraMb);
  return 0;
}
