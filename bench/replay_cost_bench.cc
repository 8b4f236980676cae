// What a replay costs beside what the network costs, on 127.0.0.1, printed
// side by side in one run:
//   - HTTPS: a replay with the system's CA store (the store file bind-mounted
//     in a mount namespace of our own, with the test CA added) against the
//     same replay with a one-certificate CA file (target: ratio 1.3 or less);
//   - one user's replay of a 1 KB file that nginx serves on 127.0.0.1 (its
//     own configuration and prefix in a temporary directory, no access log),
//     against the bare libcurl loop below and `ab -n N -c 1`, the contenders
//     alternated round by round: replays per second and CPU per replay
//     (targets: 0.9x the loop's rate or more, 1.15x its CPU or less),
//     instructions per replay from callgrind over two run lengths (1.15x the
//     loop's or less) and system calls per replay from strace -c -f over two
//     run lengths (22 or less). The loop given the request options that a
//     replay asks of libcurl (its user agent, a fresh name lookup, the stall
//     limits) is measured beside it: libcurl's own floor for a replay. The
//     replay's run directory sits on the file system of the loop's file for
//     the ratios, and is also timed on the temporary directory's disk.
//   - 500 users at once in one directory against a directory per user: the
//     recorded p99 (target 1.5x or less) and replays per second (0.8x or
//     more).
// ab comes from Debian's apache2-utils (bench/run.sh installs it), strace
// from strace, callgrind from valgrind, nginx from nginx; a figure whose tool
// is missing says so (without nginx the server is the one of the users'
// figures).
//
//   replay_cost_bench [path of a quenda binary; default the one built here]
#include <curl/curl.h>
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

// nginx on a free port of 127.0.0.1 serving a 1 KB file, with its own
// configuration and prefix in `dir` and no access log; stopped by its process
// id.
class NginxServer {
 public:
  explicit NginxServer(const std::string& dir) {
    if (!onPath("nginx")) return;
    fs::create_directories(dir + "/html");
    fs::create_directories(dir + "/logs");
    fs::create_directories(dir + "/temp");
    std::ofstream(dir + "/html/page.html") << std::string(1024, 'x');
    port_ = freePort();
    std::ofstream(dir + "/nginx.conf")
        << "worker_processes 1;\ndaemon off;\npid " << dir << "/nginx.pid;\n"
        << "error_log " << dir << "/logs/error.log;\nevents { worker_connections 1024; }\n"
        << "http {\n  access_log off;\n"
        << "  client_body_temp_path " << dir << "/temp/body;\n"
        << "  proxy_temp_path " << dir << "/temp/proxy;\n"
        << "  fastcgi_temp_path " << dir << "/temp/fastcgi;\n"
        << "  uwsgi_temp_path " << dir << "/temp/uwsgi;\n"
        << "  scgi_temp_path " << dir << "/temp/scgi;\n"
        << "  server { listen 127.0.0.1:" << port_ << "; root " << dir << "/html; }\n}\n";
    const std::string nginxPath = "nginx";
    pid_ = spawn({nginxPath, "-p", dir, "-c", dir + "/nginx.conf"}, dir, {}, dir + "/logs/out.txt");
    // Up once it accepts a connection.
    for (int i = 0; i < 100 && !accepting(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!accepting()) stop();
  }
  ~NginxServer() { stop(); }
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool ok() const { return pid_ > 0; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/page.html"; }

 private:
  bool accepting() const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return up;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGQUIT);  // nginx's graceful stop; its worker goes with it
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int port_ = 0;
};

// callgrind's count of the user-space instructions of `args`.
long long instructions(const std::vector<std::string>& args, const std::string& dir) {
  const std::string out = dir + "/callgrind.out";
  std::vector<std::string> command{"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out};
  command.insert(command.end(), args.begin(), args.end());
  run(command, dir);
  std::istringstream in(readFile(out));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("summary:", 0) == 0) return std::atoll(line.c_str() + 8);
  return -1;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One user's replay of `url` against the bare loop, the loop with a replay's
// request options, and ab, each contender run in turn in every round.
void oneUserFigures(const std::string& root, const std::string& url, const char* server) {
  const std::string dir = root + "/one-user";
  prepare(dir, url);
  const std::string self = fs::read_symlink("/proc/self/exe");
  // The loop's file is emptied and written again for every transfer, which
  // ext4 answers with a write-out of the file at its close (a replay's file
  // is replaced without one): in memory, where there is a file system of
  // memory, so that the floor is the network library's.
  std::string shm = "/dev/shm/quenda-bench-loop-XXXXXX";
  const bool inMemory = fs::is_directory("/dev/shm") && ::mkdtemp(shm.data()) != nullptr;
  struct Remove {
    std::string dir;
    ~Remove() {
      std::error_code ignored;
      if (!dir.empty()) fs::remove_all(dir, ignored);
    }
  } removeShm{inMemory ? shm : std::string()};
  const std::string loopFile = (inMemory ? shm : dir) + "/loop-act.txt";
  // The same replay with its run directory beside the loop's file, so that
  // the two pay the same file system for their writes: the ratios against
  // the floor are of that one; the run directory on disk is shown beside it.
  const std::string memoryDir = inMemory ? shm + "/one-user" : dir;
  if (inMemory) fs::copy(dir, memoryDir, fs::copy_options::recursive);
  // The URL as a replay sends it, with its "?".
  const std::string asSent = url + "?";
  auto quenda = [&](int n) {
    return std::vector<std::string>{binary, "--pauses=none", "w.txt", "1", std::to_string(n), "one"};
  };
  auto loop = [&](int n, bool asked) {
    return std::vector<std::string>{self, asked ? "--bare-loop-asked" : "--bare-loop", asSent,
                                    std::to_string(n), loopFile};
  };

  constexpr int kReplays = 4000, kRounds = 6;
  const bool haveAb = onPath("ab");
  // quenda beside the loop's file, loop, loop as asked, ab, quenda on disk
  std::vector<double> rate[5], cpuMicros[5];
  for (int round = 0; round < kRounds; ++round) {
    const std::vector<std::string> commands[5] = {
        quenda(kReplays), loop(kReplays, false), loop(kReplays, true),
        {"ab", "-q", "-n", std::to_string(kReplays), "-c", "1", asSent}, quenda(kReplays)};
    for (int c = 0; c < 5; ++c) {
      if ((c == 3 && !haveAb) || (c == 4 && !inMemory)) continue;
      Ran r = run(commands[c], c == 0 ? memoryDir : dir);
      if (!r.ok) continue;
      rate[c].push_back(kReplays / r.wallSeconds);
      cpuMicros[c].push_back(r.cpuSeconds / kReplays * 1e6);
    }
  }
  auto range = [](const std::vector<double>& v) {
    if (v.empty()) return std::string("failed");
    char text[64];
    std::snprintf(text, sizeof text, "%.0f-%.0f", *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    return std::string(text);
  };
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
  std::printf("one user, a 1 KB page of %s, a new connection each, %d rounds of %d, alternated "
              "(the loop's file and quenda's run directory in %s):\n",
              server, kRounds, kReplays, inMemory ? "/dev/shm" : "the run directory");
  std::printf("  replays/s: quenda %s, bare loop %s, loop as a replay asks %s, ab %s\n",
              range(rate[0]).c_str(), range(rate[1]).c_str(), range(rate[2]).c_str(),
              haveAb ? range(rate[3]).c_str() : "(no ab: Debian package apache2-utils)");
  std::printf("  CPU us per replay: quenda %s, bare loop %s, loop as asked %s, ab %s\n",
              range(cpuMicros[0]).c_str(), range(cpuMicros[1]).c_str(),
              range(cpuMicros[2]).c_str(), haveAb ? range(cpuMicros[3]).c_str() : "-");
  std::printf("  medians: rate %.2fx the loop's (target 0.9 or more), %.2fx the loop as asked; "
              "CPU %.2fx the loop's (target 1.15 or less), %.2fx the loop as asked\n",
              ratio(median(rate[0]), median(rate[1])), ratio(median(rate[0]), median(rate[2])),
              ratio(median(cpuMicros[0]), median(cpuMicros[1])),
              ratio(median(cpuMicros[0]), median(cpuMicros[2])));
  if (inMemory)
    std::printf("  quenda with its run directory in %s: replays/s %s, CPU us %s; rate %.2fx the "
                "loop's, CPU %.2fx (the loop's file stays in /dev/shm)\n",
                fs::path(dir).parent_path().c_str(), range(rate[4]).c_str(),
                range(cpuMicros[4]).c_str(), ratio(median(rate[4]), median(rate[1])),
                ratio(median(cpuMicros[4]), median(cpuMicros[1])));

  if (onPath("valgrind")) {
    // Per replay: the difference of two run lengths, so the start-up drops
    // out; the median of three, since the turns libcurl's state machine takes
    // per transfer move one count by a thousand or more.
    auto perReplay = [&](auto command) {
      std::vector<double> counts;
      for (int i = 0; i < 3; ++i) {
        long long a = instructions(command(200), dir), b = instructions(command(1200), dir);
        if (a < 0 || b < 0) return -1.0;
        counts.push_back(static_cast<double>(b - a) / 1000);
      }
      return median(counts);
    };
    double q = perReplay(quenda);
    double l = perReplay([&](int n) { return loop(n, false); });
    double la = perReplay([&](int n) { return loop(n, true); });
    std::printf("  instructions per replay (callgrind, 1,200 against 200, median of 3): quenda %.0f, bare loop "
                "%.0f, loop as asked %.0f; %.2fx the loop's (target 1.15 or less), %.2fx the "
                "loop as asked\n",
                q, l, la, ratio(q, l), ratio(q, la));
  } else {
    std::printf("  instructions: no valgrind (Debian package valgrind)\n");
  }

  if (onPath("strace")) {
    auto perReplay = [&](auto command) {
      long calls[2];
      const int lengths[2] = {500, 2500};
      for (int i = 0; i < 2; ++i) {
        const std::string out = dir + "/strace.txt";
        std::vector<std::string> args{"strace", "-c", "-f", "-o", out};
        std::vector<std::string> c = command(lengths[i]);
        args.insert(args.end(), c.begin(), c.end());
        run(args, dir);
        calls[i] = straceCalls(out);
      }
      return double(calls[1] - calls[0]) / (lengths[1] - lengths[0]);
    };
    double q = perReplay(quenda);
    double l = perReplay([&](int n) { return loop(n, false); });
    std::printf("  system calls per replay (strace -c -f, 2,500 against 500): quenda %.1f "
                "(target 22 or less), bare loop %.1f\n",
                q, l);
  } else {
    std::printf("  system calls: no strace (Debian package strace)\n");
  }
}

void httpFigures(const std::string& root, bool everything, bool users) {
  PageServer server;
  const std::string url = server.url();
  prepare(root + "/http", url);

  if (everything) {
    NginxServer nginx(root + "/nginx");
    if (nginx.ok()) {
      oneUserFigures(root, nginx.url(), "nginx");
    } else {
      std::printf("one user: no nginx (Debian package nginx); the page server of the users' "
                  "figures serves instead\n");
      oneUserFigures(root, url, "a page server of our own");
    }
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

// The bare loop, the floor of one user's replay: one easy handle, a new
// connection for every transfer (FRESH_CONNECT and FORBID_REUSE, as a replay
// makes one), the body written to a file opened for each transfer. Run as
// `replay_cost_bench --bare-loop URL N FILE` (or --bare-loop-asked), a
// process of its own, so that time, CPU, strace and callgrind see it as they
// see quenda.
size_t toFile(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

// With `asked`, the loop also asks of libcurl what a replay asks beyond
// that: its user agent and no Accept header, a fresh name lookup, the stall
// limits, HTTP/1.1, redirects followed.
int bareLoop(const char* url, int n, const char* file, bool asked) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url);
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, toFile);
  curl_slist* headers = curl_slist_append(nullptr, "Accept:");
  if (asked) {
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Plumo 1");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 60000L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }
  int failed = 0;
  for (int i = 0; i < n; ++i) {
    FILE* out = std::fopen(file, "wb");
    if (out == nullptr) return 1;
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, out);
    if (curl_easy_perform(easy) != CURLE_OK) ++failed;
    std::fclose(out);
  }
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  curl_global_cleanup();
  return failed == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 5 && (std::string(argv[1]) == "--bare-loop" ||
                    std::string(argv[1]) == "--bare-loop-asked"))
    return bareLoop(argv[2], std::atoi(argv[3]), argv[4], std::string(argv[1]) != "--bare-loop");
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
