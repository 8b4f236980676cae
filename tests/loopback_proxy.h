// A real HTTP proxy on 127.0.0.1 for the network tests: Debian's tinyproxy
// (package tinyproxy-bin), started on a free port with a configuration
// written at test time, and stopped with the object. Header only.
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
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/temp_dir.h"

extern char** environ;

namespace quenda::test {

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
      port_ = freePort();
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
  std::string logText() const {
    std::ifstream in(log_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  // A port that was free a moment ago; tinyproxy cannot be handed a socket,
  // so a port taken in between is met by another attempt.
  static int freePort() {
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

  bool launch(const std::string& configPath) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    // -d: stay in the foreground, so that the pid is the proxy's own.
    const char* argv[] = {kProgram, "-d", "-c", configPath.c_str(), nullptr};
    pid_t pid = -1;
    const int error =
        posix_spawn(&pid, kProgram, &files, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&files);
    if (error != 0) return false;
    pid_ = pid;
    return true;
  }

  bool waitUntilListening() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;  // it ended: the port was taken, or the configuration refused
        return false;
      }
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(port_));
      const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      close(fd);
      if (up) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void stop() {
    if (pid_ < 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  TempDir dir_{"quenda-proxy"};
  pid_t pid_ = -1;
  int port_ = 0;
  std::string log_;
};

}  // namespace quenda::test

#endif  // QUENDA_TESTS_LOOPBACK_PROXY_H_
