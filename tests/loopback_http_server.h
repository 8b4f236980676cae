// A real HTTP server on 127.0.0.1 inside the test or benchmark process, for
// exercising the internet layer and its users over the loopback network.
// Header only; link PkgConfig::HTTPLIB.
//
//   quenda::test::LoopbackHttpServer server;
//   server.http().Get("/x", handler);
//   server.start();
//   fetch(server.url("/x"));
#ifndef QUENDA_TESTS_LOOPBACK_HTTP_SERVER_H_
#define QUENDA_TESTS_LOOPBACK_HTTP_SERVER_H_

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace quenda::test {

// Runs at the start of every process that includes this header, so that it
// holds for each network test, with a server or without one.
inline const bool kLoopbackProcessPrepared = [] {
  // libcurl runs with CURLOPT_NOSIGNAL: a write to a connection that the
  // peer closed must fail with EPIPE rather than kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  // libcurl honours the proxy environment variables; a request to 127.0.0.1
  // must go straight there, never through a proxy.
  setenv("no_proxy", "127.0.0.1", 1);
  setenv("NO_PROXY", "127.0.0.1", 1);
  return true;
}();

class LoopbackHttpServer {
 public:
  LoopbackHttpServer() : LoopbackHttpServer(std::make_unique<httplib::Server>(), "http") {}
  ~LoopbackHttpServer() { stop(); }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  /// The server, for registering handlers before start().
  httplib::Server& http() { return *server_; }

  /// Binds an ephemeral port on 127.0.0.1 and serves from a thread of its own.
  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a port on 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  /// Lets every handler blocked in stallUntilStopped() go on, then stops.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    stopped_.notify_all();
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }

  /// For a handler that plays a server that has stopped answering: blocks
  /// until the server is stopped, however long that is.
  void stallUntilStopped() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_.wait(lock, [this] { return stopping_; });
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 protected:
  // For a variant that serves another scheme from a server of its own kind
  // (tests/loopback_tls_server.h).
  LoopbackHttpServer(std::unique_ptr<httplib::Server> server, std::string scheme)
      : server_(std::move(server)), scheme_(std::move(scheme)) {}

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
};

// A port of 127.0.0.1 that is bound but not listening: a connection to it is
// refused, and no other process can take the port while the socket is held.
class RefusedPort {
 public:
  RefusedPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (fd_ >= 0) close(fd_);
      throw std::runtime_error("cannot bind a port on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
  }
  ~RefusedPort() { close(fd_); }
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// A port of 127.0.0.1 where a connect hangs until its time-out: the socket
// listens with the smallest accept queue and never accepts, and one
// connection held open fills that queue, so Linux drops every further SYN.
// The constructor checks that a connect really does not get through.
class HangingPort {
 public:
  HangingPort()
      : listener_(socket(AF_INET, SOCK_STREAM, 0)), filler_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || filler_ < 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        connect(filler_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      closeAll();
      throw std::runtime_error("cannot set up a hanging port on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const bool started =
        probe >= 0 && (connect(probe, reinterpret_cast<sockaddr*>(&address), length) == 0 ||
                       errno == EINPROGRESS);
    pollfd wait{probe, POLLOUT, 0};
    const bool hangs = started && poll(&wait, 1, 300) == 0;
    if (probe >= 0) close(probe);
    if (!hangs) {
      closeAll();
      throw std::runtime_error("a connect to a full accept queue on 127.0.0.1 did not hang");
    }
  }
  ~HangingPort() { closeAll(); }
  HangingPort(const HangingPort&) = delete;
  HangingPort& operator=(const HangingPort&) = delete;

  int port() const { return port_; }

 private:
  void closeAll() {
    if (filler_ >= 0) close(filler_);
    if (listener_ >= 0) close(listener_);
    filler_ = listener_ = -1;
  }

  int listener_;
  int filler_;
  int port_ = 0;
};

}  // namespace quenda::test

#endif  // QUENDA_TESTS_LOOPBACK_HTTP_SERVER_H_
