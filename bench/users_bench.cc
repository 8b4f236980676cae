// Several users at once: N play runs of one workspace started together in one
// directory, each naming its own metrics file, as the shell loop of docs/guide.md starts
// them, against a page whose reply changed since it was recorded and that
// numbers every reply it sends. For 5, 10 and 20 users (3 iterations each),
// and for 20 users with one more started 1.5 s after them, prints how many of
// the expected results and metrics lines their files keep whole, the torn
// lines and zero bytes found, and the results lines whose reply number
// another line has too (a comparison that read another process's reply).
// The figure that matters: results lines lost with 20 users, target 0.
//
//   users_bench [path of a quenda binary; default the one built here]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/loopback_http_server.h"
#include "tests/read_file.h"
#include "tests/temp_dir.h"

namespace {

using quenda::test::readFile;

constexpr int kIterations = 3;

std::string binary = QUENDA_BINARY;

pid_t spawn(const std::string& dir, const std::vector<std::string>& args) {
  // Made before the fork: until it execs, the child of a process with other
  // threads may only call async-signal-safe functions.
  std::vector<char*> argv{const_cast<char*>("quenda")};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execv(binary.c_str(), argv.data());
    _exit(126);
  }
  return pid;
}

bool succeeded(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Tally {
  int whole = 0;       // lines of the expected form
  int torn = 0;        // other lines: fragments, lines run together
  long zeroBytes = 0;  // zero bytes anywhere in the file
  int shared = 0;      // whole results lines whose reply number is another's too
};

bool allDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Counts the lines of `text` that are `start` and a number; with `numbered`,
// also those whose number another line has too.
Tally tally(const std::string& text, const std::string& start, bool numbered) {
  Tally t;
  t.zeroBytes = std::count(text.begin(), text.end(), '\0');
  std::map<std::string, int> numbers;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(start) || !allDigits(line.substr(start.size()))) {
      ++t.torn;
      continue;
    }
    ++t.whole;
    if (numbered) ++numbers[line.substr(start.size())];
  }
  for (const auto& [number, count] : numbers) t.shared += count > 1 ? count : 0;
  return t;
}

struct Site {
  Site() {
    server.http().Get("/page", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex);
      res.set_content(playing ? "reply " + std::to_string(++served) + "\n" : "recorded\n",
                      "text/plain");
    });
    server.start();
  }
  quenda::test::LoopbackHttpServer server;
  std::mutex mutex;
  bool playing = false;
  int served = 0;
};

// Plays `users` runs at once, and `late` more after `lateMillis`; prints the
// figures and returns the results lines lost.
int playTogether(Site& site, int users, int late, int lateMillis) {
  quenda::test::TempDir dir("quenda-users");
  std::ofstream(dir / "tests.txt") << "page," << site.server.url("/page") << "\n";
  {
    std::lock_guard<std::mutex> lock(site.mutex);
    site.playing = false;
  }
  if (!succeeded(spawn(dir.path(), {"tests.txt", "0"}))) {
    std::fprintf(stderr, "users_bench: the recording failed\n");
    std::exit(1);
  }
  {
    std::lock_guard<std::mutex> lock(site.mutex);
    site.playing = true;
  }
  const std::string iterations = std::to_string(kIterations);
  std::vector<pid_t> runs;
  for (int user = 1; user <= users; ++user)
    runs.push_back(spawn(dir.path(), {"tests.txt", "1", iterations, std::to_string(user)}));
  if (late > 0) std::this_thread::sleep_for(std::chrono::milliseconds(lateMillis));
  for (int user = users + 1; user <= users + late; ++user)
    runs.push_back(spawn(dir.path(), {"tests.txt", "1", iterations, std::to_string(user)}));
  int failed = 0;
  for (pid_t pid : runs) failed += succeeded(pid) ? 0 : 1;

  const int expected = (users + late) * kIterations;
  Tally results = tally(readFile(dir / "TestResults.txt"), "tests.txtpage,  Failed,reply ", true);
  Tally metrics;
  for (int user = 1; user <= users + late; ++user) {
    std::string text = readFile(dir / ("PerformanceMetrics-" + std::to_string(user) + ".txt"));
    metrics.zeroBytes += std::count(text.begin(), text.end(), '\0');
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      bool whole = false;
      for (int iteration = 1; iteration <= kIterations && !whole; ++iteration) {
        std::string start = "tests.txtpage ," + std::to_string(iteration) + " - ";
        whole = line.starts_with(start) && allDigits(line.substr(start.size()));
      }
      ++(whole ? metrics.whole : metrics.torn);
    }
  }
  std::string who = std::to_string(users) + " users";
  if (late > 0) who += " + " + std::to_string(late) + " started " + std::to_string(lateMillis) + " ms later";
  std::printf(
      "%s: results lines kept %d of %d (%d lost), torn %d, zero bytes %ld, with another "
      "line's reply %d; metrics lines kept %d of %d, torn %d, zero bytes %ld; failed runs %d\n",
      who.c_str(), results.whole, expected, expected - results.whole, results.torn,
      results.zeroBytes, results.shared, metrics.whole, expected, metrics.torn,
      metrics.zeroBytes, failed);
  return expected - results.whole;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) binary = argv[1];
  Site site;
  int lostWith20 = 0;
  for (int users : {5, 10, 20}) {
    int lost = playTogether(site, users, 0, 0);
    if (users == 20) lostWith20 = lost;
  }
  playTogether(site, 20, 1, 1500);
  std::printf("results lines lost with 20 users: %d (target 0)\n", lostWith20);
  site.server.stop();
  return 0;
}
