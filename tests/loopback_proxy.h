// Real HTTP proxies on 127.0.0.1 for the network tests: Debian's tinyproxy
// (package tinyproxy-bin) and squid, started on a free port with a
// configuration written at test time, and stopped with the object. Header
// only.
//
//   quenda::test::LoopbackProxy proxy;
//   setenv("http_proxy", proxy.url().c_str(), 1);
#ifndef QUENDA_TESTS_LOOPBACK_PROXY_H_
#define QUENDA_TESTS_LOOPBACK_PROXY_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/read_file.h"
#include "tests/temp_dir.h"

extern char** environ;

namespace quenda::test {

// A port that was free a moment ago; a proxy cannot be handed a socket, so
// a port taken in between is met by another attempt.
inline int freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (fd >= 0) close(fd);
  if (!ok) throw std::runtime_error("cannot find a free port on 127.0.0.1");
  return ntohs(address.sin_port);
}

// Whether process `pid` holds a socket that listens on `port` of IPv4: the
// kernel's table of sockets names the listener's inode, and the process's
// descriptors name the inodes of its sockets. Asked instead of connecting:
// a port that was free a moment ago may have been taken by another test's
// server by now (one that never answers, or whose accept queue is full, where
// a connect would hang), and a connect to a port that nothing listens on
// may even meet itself, when the kernel gives it that port as its own.
inline bool listensOn(pid_t pid, int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  char hexPort[8];
  std::snprintf(hexPort, sizeof hexPort, ":%04X", static_cast<unsigned>(port));
  std::vector<std::string> listeners;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (state == "0A" && local.ends_with(hexPort)) listeners.push_back("socket:[" + inode + "]");
  }
  if (listeners.empty()) return false;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;  // the process ended, or a descriptor closed, in between
  for (std::filesystem::directory_iterator fd(fds, error), end; !error && fd != end;
       fd.increment(error)) {
    std::error_code gone;
    const std::string target = std::filesystem::read_symlink(fd->path(), gone).string();
    if (!gone && std::find(listeners.begin(), listeners.end(), target) != listeners.end())
      return true;
  }
  return false;
}

// Waits until the proxy process `pid` listens on `port`; false when it
// ended first (the port was taken, or its configuration refused) or the
// time ran out. A proxy that ended is reaped and `pid` set to -1.
inline bool waitForProxy(pid_t& pid, int port, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return false;
    }
    if (listensOn(pid, port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Starts `argv` with standard input from /dev/null and its output appended
// to `log`; the child's pid, or -1.
inline pid_t spawnProxy(const std::vector<std::string>& argv, const std::string& log) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, args[0], &files, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  return error == 0 ? pid : -1;
}

// Ends the proxy process `pid` with `signal` and reaps it.
inline void stopProxy(pid_t& pid, int signal) {
  if (pid < 0) return;
  kill(pid, signal);
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
}

class LoopbackProxy {
 public:
  /// Where tinyproxy is looked for; a test without it is skipped.
  static constexpr const char* kProgram = "/usr/bin/tinyproxy";
  static bool available() { return access(kProgram, X_OK) == 0; }

  /// Starts the proxy, with its configuration and log in a temporary
  /// directory. `connectPorts` limits the ports that a CONNECT may reach
  /// (tinyproxy's ConnectPort); empty for any.
  explicit LoopbackProxy(const std::vector<int>& connectPorts = {}) {
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
      port_ = freeLoopbackPort();
      std::ofstream config(dir_ / "tinyproxy.conf", std::ios::trunc);
      config << "Port " << port_ << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\n"
             << "MaxClients 20\nLogLevel Info\n";
      for (int port : connectPorts) config << "ConnectPort " << port << "\n";
      config.close();
      log_ = dir_ / "tinyproxy.log";
      if (!launch(dir_ / "tinyproxy.conf") || !waitUntilListening()) stop();
    }
    if (pid_ < 0) throw std::runtime_error("tinyproxy did not start: " + logText());
  }
  ~LoopbackProxy() { stop(); }
  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;

  /// The value for http_proxy or https_proxy.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  /// What the proxy has logged so far, for a failure message.
  std::string logText() const { return readFile(log_); }

 private:
  bool launch(const std::string& configPath) {
    // -d: stay in the foreground, so that the pid is the proxy's own.
    pid_ = spawnProxy({kProgram, "-d", "-c", configPath}, log_);
    return pid_ >= 0;
  }

  // As long as a loaded machine may take to start it: a proxy that cannot
  // start ends, and is not waited for.
  bool waitUntilListening() { return waitForProxy(pid_, port_, std::chrono::seconds(30)); }

  void stop() { stopProxy(pid_, SIGTERM); }

  TempDir dir_{"quenda-proxy"};
  pid_t pid_ = -1;
  int port_ = 0;
  std::string log_;
};


/// Debian's squid on 127.0.0.1 in its default configuration: the system's
/// squid.conf as it is, but for the listening address, and the pid file,
/// the logs and the core dumps in a temporary directory of its own. Stopped
/// with the object.
class LoopbackSquid {
 public:
  static constexpr const char* kProgram = "/usr/sbin/squid";
  static constexpr const char* kConfig = "/etc/squid/squid.conf";
  static bool available() { return access(kProgram, X_OK) == 0 && access(kConfig, R_OK) == 0; }

  LoopbackSquid() {
    // Squid started by root works as the user "proxy", which must write here.
    chmod(dir_.path().c_str(), 0777);
    const std::string dir = dir_.path();
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
      port_ = freeLoopbackPort();
      std::istringstream system(readFile(kConfig));
      std::ofstream config(dir + "/squid.conf", std::ios::trunc);
      for (std::string line; std::getline(system, line);) {
        if (line.starts_with("http_port ")) line = "http_port 127.0.0.1:" + std::to_string(port_);
        if (line.starts_with("coredump_dir ")) line = "coredump_dir " + dir;
        config << line << "\n";
      }
      config << "pid_filename " << dir << "/squid.pid\naccess_log " << dir
             << "/access.log\ncache_log " << dir << "/cache.log\n";
      config.close();
      // -N: in the foreground, no daemon; the pid is squid's own.
      pid_ = spawnProxy({kProgram, "-N", "-f", dir + "/squid.conf"}, dir + "/output.log");
      if (pid_ >= 0 && !waitForProxy(pid_, port_, std::chrono::seconds(30))) stop();
    }
    if (pid_ < 0)
      throw std::runtime_error("squid did not start: " + readFile(dir + "/output.log") +
                               readFile(dir + "/cache.log"));
  }
  ~LoopbackSquid() { stop(); }
  LoopbackSquid(const LoopbackSquid&) = delete;
  LoopbackSquid& operator=(const LoopbackSquid&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  /// The access log: one line per request, its method and URL among them.
  /// Squid writes it as a request ends, so a test reads it after the run.
  std::string accessLog() const { return readFile(dir_.path() + "/access.log"); }

 private:
  // SIGTERM would wait out squid's shutdown_lifetime (30 s) for clients.
  void stop() { stopProxy(pid_, SIGKILL); }

  TempDir dir_{"quenda-squid"};
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace quenda::test

#endif  // QUENDA_TESTS_LOOPBACK_PROXY_H_
