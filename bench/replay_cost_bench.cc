// What a replay costs beside what the network costs, on 127.0.0.1, printed
// side by side in one run:
//   - HTTPS: a replay with the system's CA store (the store file bind-mounted
//     in a mount namespace of our own, with the test CA added) against the
//     same replay with a one-certificate CA file (target: ratio 1.3 or less);
//   - system calls per replay of a 1 KB page, from strace -c -f over two run
//     lengths (target 20 or less);
//   - one user's replays per second and CPU per replay against
//     `ab -n N -c 1` on the same server (targets: 0.7x ab's rate or more,
//     2x ab's CPU or less);
//   - 500 users at once in one directory against a directory per user: the
//     recorded p99 (target 1.5x or less) and replays per second (0.8x or
//     more).
// ab comes from Debian's apache2-utils (bench/run.sh installs it), strace
// from strace; a figure whose tool is missing says so.
//
//   replay_cost_bench [path of a quenda binary; default the one built here]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/loopback_tls_server.h"
#include "tests/read_file.h"
#include "tests/temp_dir.h"

namespace {

using quenda::test::readFile;

namespace fs = std::filesystem;

std::string binary = QUENDA_BINARY;

// A small HTTP/1.1 server on 127.0.0.1 that answers every request with the
// same 1 KB page and closes the connection: threads blocked in accept on one
// socket with a backlog large enough for 500 users connecting at once, so
// that the server is not what the figures measure.
class PageServer {
 public:
  PageServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 4096) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      std::exit(2);
    port_ = ntohs(address.sin_port);
    reply_ = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1024\r\n"
             "Connection: close\r\n\r\n" + std::string(1024, 'x');
    for (int i = 0; i < 8; ++i) threads_.emplace_back([this] { serve(); });
  }
  ~PageServer() {
    ::shutdown(fd_, SHUT_RDWR);
    for (auto& t : threads_) t.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/page"; }

 private:
  void serve() {
    for (;;) {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // shut down
      }
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      if (request.find("\r\n\r\n") != std::string::npos)
        (void)::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::string reply_;
  std::vector<std::thread> threads_;
};

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

struct Ran {
  double wallSeconds = 0;
  double cpuSeconds = 0;
  bool ok = false;
};

bool onPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Starts `args` in `dir` with its output in `out` (or nowhere) and `env` set.
pid_t spawn(const std::vector<std::string>& args, const std::string& dir,
            const std::vector<std::string>& env = {}, const std::string& out = "/dev/null") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(o, 1);
    dup2(o, 2);
    for (const std::string& e : env) {
      auto eq = e.find('=');
      if (eq == std::string::npos) unsetenv(e.c_str());
      else setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    if (chdir(dir.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

double cpu(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Ran run(const std::vector<std::string>& args, const std::string& dir,
        const std::vector<std::string>& env = {}, const std::string& out = "/dev/null") {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = spawn(args, dir, env, out);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Ran r;
  r.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpuSeconds = cpu(usage);
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// The durations of a metrics file, in milliseconds.
std::vector<double> durations(const std::string& file) {
  std::vector<double> found;
  std::istringstream in(readFile(file));
  for (std::string line; std::getline(in, line);) {
    auto dash = line.rfind(" - ");
    if (dash != std::string::npos) found.push_back(std::atof(line.c_str() + dash + 3));
  }
  return found;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// A directory with a workspace of one test and its recorded reply.
void prepare(const std::string& dir, const std::string& url, const std::vector<std::string>& env = {}) {
  fs::create_directories(dir);
  std::ofstream(dir + "/w.txt") << "page," << url << "\n";
  run({binary, "--pauses=none", "w.txt", "0"}, dir, env);
}

// Replays of `url` per second, and CPU per replay in microseconds, of one
// play run of `n` iterations.
std::pair<double, double> playRate(const std::string& dir, int n,
                                   const std::vector<std::string>& env = {}) {
  Ran r = run({binary, "--pauses=none", "w.txt", "1", std::to_string(n), "rate"}, dir, env);
  if (!r.ok) return {0, 0};
  return {n / r.wallSeconds, r.cpuSeconds / n * 1e6};
}

void httpsFigures(const std::string& root) {
  fs::create_directories(root + "/pki");
  quenda::test::TestCertificates pki(root + "/pki");
  // openssl's own server, one connection at a time, as the replays come.
  quenda::test::ServerCertificate certificate = pki.issue("site", "IP:127.0.0.1");
  const int port = freePort();
  std::ofstream(root + "/index.html") << std::string(1024, 'x');
  pid_t server = spawn({"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port),
                        "-cert", certificate.certificate, "-key", certificate.key, "-WWW"},
                       root);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{server};
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/index.html";
  constexpr int kReplays = 200;

  const std::vector<std::string> oneCert{"CURL_CA_BUNDLE=" + pki.caFile(), "SSL_CERT_FILE"};
  prepare(root + "/one", url, oneCert);
  Ran one = run({binary, "--pauses=none", "w.txt", "1", std::to_string(kReplays), "one"},
                root + "/one", oneCert);
  double oneMedian = percentile(durations(root + "/one/PerformanceMetrics-one.txt"), 0.5);

  // The system's store with the test CA added, in the store file's place for
  // this run only.
  const std::string systemFile = "/etc/ssl/certs/ca-certificates.crt";
  if (geteuid() != 0 || !onPath("unshare") || !fs::exists(systemFile)) {
    std::printf("https: one-cert CA file %.2f ms per replay; the system store needs root and "
                "unshare(1) (a mount namespace of its own): not measured\n",
                one.wallSeconds / kReplays * 1e3);
    return;
  }
  const std::string bundle = root + "/system-and-test-ca.pem";
  std::ofstream(bundle) << readFile(systemFile) << readFile(pki.caFile());
  int certificates = 0;
  for (size_t at = 0; (at = readFile(bundle).find("BEGIN CERTIFICATE", at)) != std::string::npos; ++at)
    ++certificates;
  const std::vector<std::string> systemStore{"CURL_CA_BUNDLE", "SSL_CERT_FILE"};
  auto inNamespace = [&](const std::string& quendaArgs) {
    return std::vector<std::string>{
        "unshare", "-m", "sh", "-c",
        "mount --bind '" + bundle + "' " + systemFile + " && exec '" + binary + "' " + quendaArgs};
  };
  fs::create_directories(root + "/system");
  std::ofstream(root + "/system/w.txt") << "page," << url << "\n";
  run(inNamespace("--pauses=none w.txt 0"), root + "/system", systemStore);
  Ran system = run(inNamespace("--pauses=none w.txt 1 " + std::to_string(kReplays) + " system"),
                   root + "/system", systemStore);
  double systemMedian = percentile(durations(root + "/system/PerformanceMetrics-system.txt"), 0.5);
  if (!system.ok || !one.ok) std::printf("https: a run failed\n");
  std::printf(
      "https replay, system store (%d certificates): %.2f ms wall, median %.0f ms recorded; "
      "one-cert CA file: %.2f ms wall, median %.0f ms; ratio %.2f (target 1.3 or less)\n",
      certificates, system.wallSeconds / kReplays * 1e3, systemMedian,
      one.wallSeconds / kReplays * 1e3, oneMedian, system.wallSeconds / one.wallSeconds);
}

// The "calls" of strace -c's total line.
long straceCalls(const std::string& file) {
  std::istringstream in(readFile(file));
  long calls = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.find("total") == std::string::npos) continue;
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    // % time, seconds, usecs/call, calls, [errors,] total
    if (words.size() >= 4) calls = std::atol(words[3].c_str());
    if (words.size() == 5) calls = std::atol(words[2].c_str());
  }
  return calls;
}

void httpFigures(const std::string& root, bool everything, bool users) {
  PageServer server;
  const std::string url = server.url();
  prepare(root + "/http", url);

  if (!everything) {
  } else if (onPath("strace")) {
    long calls[2];
    const int lengths[2] = {50, 250};
    for (int i = 0; i < 2; ++i) {
      const std::string out = root + "/strace-" + std::to_string(i) + ".txt";
      run({"strace", "-c", "-f", "-o", out, binary, "--pauses=none", "w.txt", "1",
           std::to_string(lengths[i]), "strace"},
          root + "/http");
      calls[i] = straceCalls(out);
    }
    std::printf("system calls per replay of a 1 KB page: %.1f (strace -c -f, %d against %d "
                "replays; target 20 or less)\n",
                double(calls[1] - calls[0]) / (lengths[1] - lengths[0]), lengths[1], lengths[0]);
  } else {
    std::printf("system calls per replay: no strace (Debian package strace)\n");
  }

  constexpr int kRequests = 3000;
  if (!everything) {
  } else if (!onPath("ab")) {
    std::printf("one user against ab: no ab (Debian package apache2-utils)\n");
  } else {
    const std::string abOut = root + "/ab.txt";
    Ran ab = run({"ab", "-q", "-n", std::to_string(kRequests), "-c", "1", url + "?"}, root, {},
                 abOut);
    std::smatch m;
    std::string text = readFile(abOut);
    double abRate = std::regex_search(text, m, std::regex(R"(Requests per second:\s+([0-9.]+))"))
                        ? std::atof(m[1].str().c_str())
                        : 0;
    auto [rate, cpuMicros] = playRate(root + "/http", kRequests);
    double abCpu = ab.cpuSeconds / kRequests * 1e6;
    std::printf(
        "one user, 1 KB page, a new connection each: quenda %.0f replays/s, %.0f us CPU per "
        "replay; ab -n %d -c 1: %.0f requests/s, %.0f us CPU; rate %.2fx ab's (target 0.7 or "
        "more), CPU %.2fx ab's (target 2 or less)\n",
        rate, cpuMicros, kRequests, abRate, abCpu, abRate > 0 ? rate / abRate : 0,
        abCpu > 0 ? cpuMicros / abCpu : 0);
  }

  // Many users at once, all in one directory or each in its own.
  constexpr int kUsers = 500, kIterations = 20;
  for (bool shared : {true, false}) {
    if (!users) break;
    const std::string base = root + (shared ? "/users-shared" : "/users-own");
    if (shared) prepare(base, url);
    std::vector<std::string> dirs;
    for (int u = 0; u < kUsers; ++u) {
      dirs.push_back(shared ? base : base + "/" + std::to_string(u));
      if (!shared) prepare(dirs.back(), url);
    }
    auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    for (int u = 0; u < kUsers; ++u)
      pids.push_back(spawn({binary, "--pauses=none", "w.txt", "1", std::to_string(kIterations),
                            "u" + std::to_string(u)},
                           dirs[u]));
    int failed = 0;
    for (pid_t pid : pids) {
      int status = 0;
      waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<double> all;
    for (int u = 0; u < kUsers; ++u) {
      auto d = durations(dirs[u] + "/PerformanceMetrics-u" + std::to_string(u) + ".txt");
      all.insert(all.end(), d.begin(), d.end());
    }
    std::printf("%d users x %d replays, %s: %.0f replays/s, recorded p50 %.0f ms, p99 %.0f ms, "
                "%zu metrics lines, %d runs failed\n",
                kUsers, kIterations, shared ? "one directory" : "a directory per user",
                static_cast<double>(all.size()) / wall, percentile(all, 0.5), percentile(all, 0.99), all.size(), failed);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) binary = fs::absolute(argv[1]);
  // QUENDA_BENCH_ONLY=users: the users' figures alone; =one: the system
  // calls and one user against ab alone.
  const char* only = std::getenv("QUENDA_BENCH_ONLY");
  const bool oneOnly = only != nullptr && std::string(only) == "one";
  quenda::test::TempDir dir("quenda-bench");
  if (only == nullptr) httpsFigures(dir / "https");
  httpFigures(dir.path(), only == nullptr || oneOnly, !oneOnly);
  return 0;
}
