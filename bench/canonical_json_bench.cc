// The canonical form of a 10 MB JSON reply (an array of small objects, the
// common shape of an API's list), the comparison of two such replies whose
// keys come in another order, and of two whose values differ. Each runs in
// a child process of its own, measured from what it holds once its inputs
// are made (its heap's free memory given back, its peak reset), against the
// targets (under 1 s, within 10 times the reply's size) and against one copy
// of the reply measured the same way. Then quenda-report --learn-masks on a
// run of one test with such a reply, whose time stamp and request id vary
// from replay to replay: the whole process's peak against the reply's size
// (target: within 15 times) and against the floor, a process that reads the
// reply file and holds it; beside --check on the same files. Asserts
// nothing.
//   canonical_json_bench [DIR]   writes the run files to DIR and keeps them
//   canonical_json_bench --hold FILE   the floor: reads FILE and holds it
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>
#include <string>

#include "bench/measured_run.h"
#include "tests/temp_dir.h"

#include "report/compare/canonical_json.h"
#include "report/compare/reply_compare.h"

namespace {

constexpr size_t kTarget = 10 * 1000 * 1000;

std::string reply(bool reordered, int replay = 0) {
  std::string text = "{\"generated\":\"2026-12-20T10:1" + std::to_string(replay) +
                     ":00Z\",\"request\":\"" + std::to_string(1000 + replay * 7919) +
                     "\",\"items\":[";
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

// A run of one test of `replays` replays whose replies differ from the
// recording in their time stamp and request id only, as the runner leaves
// it; returns the reply's size.
size_t writeRun(const std::string& dir, int replays) {
  std::string key = "tests.txtapi";
  std::ofstream(dir + "/tests.txt") << "api,http://127.0.0.1/api\n";
  std::string expected = reply(false);
  std::ofstream(dir + "/" + key + "-exp.txt") << expected;
  std::ofstream metrics(dir + "/PerformanceMetrics-1.txt"), results(dir + "/TestResults.txt");
  for (int r = 1; r <= replays; ++r) {
    std::string actual = reply(false, r);
    metrics << key << " ," << r << " - " << 40 + r << "\n";
    // The reply is one line, which differs as a whole.
    results << key << ",  Failed," << actual.substr(0, actual.size() - 1) << "\n";
    if (r == replays) std::ofstream(dir + "/" + key + "-act.txt") << actual;
  }
  return expected.size();
}

// A line of /proc/self/status ("VmRSS", "VmHWM") in kB.
long statusKb(std::string_view field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stol(line.substr(field.size() + 1));
  return 0;
}

// What the process holds now, with the free memory of its heap given back
// and its peak set to it: what runs next is measured against its own
// inputs, not against the pages that making them left resident.
long startMeasuring() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak back to the present
  return statusKb("VmRSS");
}

// The peak since startMeasuring, beyond what it returned, in MB (10^6
// bytes, as the reply's size is given).
double beyondMb(long startKb) { return static_cast<double>(statusKb("VmHWM") - startKb) * 1024 / 1e6; }

// A run's peak in MB (10^6 bytes); measureRun gives it in 2^20 bytes.
double peakMb(const quenda::bench::Measured& m) { return m.peakMb * (1 << 20) / 1e6; }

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

// The two replies that `make` makes compared, both made in a child (the
// runs measured later are forked from this process, whose peak they would
// start from): what it took beyond them.
template <typename Make>
Figures comparison(Make make) {
  return inChild([&] {
    using namespace quenda::report;
    auto [expected, actual] = make();
    long before = startMeasuring();
    auto start = std::chrono::steady_clock::now();
    ReplyComparison c = compareReplies(&expected, &actual, {}, CompareMode::kAuto);
    Figures f;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.extraMb = beyondMb(before);
    f.replyMb = static_cast<double>(expected.size()) / 1e6;
    f.lines = changedLineCount(c.hunks) + (c.json ? 0 : 1000000000);
    return f;
  });
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quenda::report;
  if (argc == 3 && std::string(argv[1]) == "--hold") {
    std::ifstream in(argv[2], std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return in && !bytes.empty() ? 0 : 1;
  }
  Figures copy = inChild([] {
    std::string text = reply(false);
    long before = startMeasuring();
    std::string once = text;
    Figures f;
    f.extraMb = beyondMb(before);
    f.replyMb = static_cast<double>(once.size()) / 1e6;
    return f;
  });
  Figures canonical = inChild([] {
    std::string text = reply(false);
    long before = startMeasuring();
    auto start = std::chrono::steady_clock::now();
    std::optional<CanonicalJson> c = canonicalJson(text);
    Figures f;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.extraMb = beyondMb(before);
    f.replyMb = static_cast<double>(text.size()) / 1e6;
    f.lines = c ? c->size() : 0;
    return f;
  });
  std::printf(
      "canonical JSON of a %.1f MB reply: %zu lines in %.2f s, %.1f MB of memory beyond the reply "
      "(%.1f times its size; targets: under 1 s, within 10 times)\n",
      canonical.replyMb, canonical.lines, canonical.seconds, canonical.extraMb,
      canonical.extraMb / (canonical.replyMb > 0 ? canonical.replyMb : 1));

  Figures compared = comparison([] { return std::pair(reply(false), reply(true)); });
  std::printf(
      "two %.1f MB JSON replies, keys reordered, compared: %zu changed lines in %.2f s, %.1f MB "
      "of memory beyond the replies\n",
      compared.replyMb, compared.lines, compared.seconds, compared.extraMb);
  std::printf(
      "  (%.1f times a reply's size, %.1f times one copy of it made the same way, %.1f MB; "
      "target: within 10 times)\n",
      compared.extraMb / (compared.replyMb > 0 ? compared.replyMb : 1),
      compared.extraMb / (copy.extraMb > 0 ? copy.extraMb : 1), copy.extraMb);

  // Two that differ in two values: the diff of their canonical lines.
  Figures changed = comparison([] { return std::pair(reply(false, 1), reply(false, 2)); });
  std::printf(
      "two %.1f MB JSON replies that differ in their time stamp and request id compared: %zu "
      "changed lines in %.2f s, %.1f MB of memory beyond the replies (%.1f times a reply's size, "
      "%.1f times one copy of it)\n",
      changed.replyMb, changed.lines, changed.seconds, changed.extraMb,
      changed.extraMb / (changed.replyMb > 0 ? changed.replyMb : 1),
      changed.extraMb / (copy.extraMb > 0 ? copy.extraMb : 1));

  quenda::test::TempDir scratch("quenda-canonical-json-bench");
  std::string dir = argc > 1 ? argv[1] : scratch.path();
  std::filesystem::create_directories(dir);
  constexpr int kReplays = 3;
  double replyMb = static_cast<double>(writeRun(dir, kReplays)) / 1e6;
  using quenda::bench::Measured;
  Measured learning = quenda::bench::measureRun(
      QUENDA_REPORT_BINARY, dir, {"--learn-masks", "learned.txt", "--workspace", "tests.txt"});
  size_t learned = 0;
  {
    std::ifstream in(dir + "/learned.txt");
    for (std::string line; std::getline(in, line);)
      learned += !line.empty() && line[0] != '#' && line[0] != '[';
  }
  Measured checking = quenda::bench::measureRun(QUENDA_REPORT_BINARY, dir,
                                                {"--check", "--workspace", "tests.txt"});
  std::string exp = dir + "/tests.txtapi-exp.txt";
  Measured floor = quenda::bench::measureRun("/proc/self/exe", dir, {"--hold", exp.c_str()});
  Measured start = quenda::bench::measureRun(QUENDA_REPORT_BINARY, dir, {"--version"});
  std::printf(
      "quenda-report --learn-masks on one test of a %.1f MB JSON reply, %d replays: %.2f s, peak "
      "RSS %.1f MB (%.1f times the reply's size, target: within 15 times; %.1f times the floor), "
      "%zu masks learned, exit code %d; --check on the same files: %.2f s, peak RSS %.1f MB "
      "(%.1f times; %.1f times the floor)\n",
      replyMb, kReplays, learning.seconds, peakMb(learning), peakMb(learning) / replyMb,
      learning.peakMb / floor.peakMb, learned, learning.code, checking.seconds, peakMb(checking),
      peakMb(checking) / replyMb, checking.peakMb / floor.peakMb);
  std::printf(
      "  (the floor: a process that reads the reply file and holds it, peak RSS %.1f MB; "
      "quenda-report --version alone: %.1f MB)\n",
      peakMb(floor), peakMb(start));
  return 0;
}
