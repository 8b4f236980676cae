// A real PostgreSQL server for the tests of the history store: Debian's
// initdb and postgres in a temporary directory of the test's own, listening
// on a Unix socket there only, started by the object and stopped with it by
// its process id. As root (CI), the server runs as the user nobody, since
// PostgreSQL refuses to run as root; it also dies with the test's process
// if that ends without the destructor. Header only.
//
//   quenda::test::PostgresServer server;     // throws when it cannot start
//   server.url()  // postgresql://quenda@/postgres?host=...&port=5432
#ifndef QUENDA_TESTS_POSTGRES_SERVER_H_
#define QUENDA_TESTS_POSTGRES_SERVER_H_

#include <fcntl.h>
#include <glob.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/temp_dir.h"

namespace quenda::test {

class PostgresServer {
 public:
  /// The directory of Debian's server programs (initdb, postgres), the
  /// newest installed; empty when the postgresql package is not installed.
  static std::string binDir() {
    glob_t found{};
    std::string dir;
    if (glob("/usr/lib/postgresql/*/bin/postgres", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
      dir = std::filesystem::path(found.gl_pathv[found.gl_pathc - 1]).parent_path().string();
    globfree(&found);
    return dir;
  }

  PostgresServer() : dir_("quenda-pg") {
    bin_ = binDir();
    if (bin_.empty()) throw std::runtime_error("no PostgreSQL server (Debian package postgresql)");
    // The server's user must reach its directories inside the test's own.
    chmod(dir_.path().c_str(), 0711);
    data_ = dir_ / "data";
    socket_ = dir_ / "socket";
    for (const std::string& d : {data_, socket_}) {
      mkdir(d.c_str(), 0700);
      if (geteuid() == 0) chownToServer(d);
    }
    log_ = dir_ / "server.log";
    int status = wait(spawn({bin_ + "/initdb", "-D", data_, "-A", "trust", "-U", "quenda",
                             "-E", "UTF8", "--locale=C", "--no-sync"}));
    if (status != 0) throw std::runtime_error("initdb failed: " + logText());
    pid_ = spawn({bin_ + "/postgres", "-D", data_, "-k", socket_, "-p", "5432", "-c",
                  "listen_addresses=", "-c", "fsync=off", "-c", "max_connections=60"});
    waitReady();
  }
  ~PostgresServer() { stop(); }
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  /// One server for every case of a test program, started at its first use
  /// and stopped when the program exits.
  static PostgresServer& shared() {
    static PostgresServer server;
    return server;
  }

  std::string url() const { return "postgresql://quenda@/postgres?host=" + socket_ + "&port=5432"; }
  pid_t pid() const { return pid_; }

  /// Stops the server: a fast shutdown, then a kill after ten seconds.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    for (int i = 0; i < 1000; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  static void chownToServer(const std::string& path) {
    if (passwd* pw = getpwnam("nobody")) {
      if (chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0)
        throw std::runtime_error("cannot hand " + path + " to nobody");
    }
  }

  // Starts `args` with its output in the log, as nobody when we are root.
  pid_t spawn(std::vector<std::string> args) {
    const pid_t parent = getpid();
    passwd* pw = geteuid() == 0 ? getpwnam("nobody") : nullptr;
    if (geteuid() == 0 && !pw) throw std::runtime_error("no user nobody to run PostgreSQL as");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int logFd = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_t pid = fork();
    if (pid == 0) {
      if (logFd >= 0) {
        dup2(logFd, 1);
        dup2(logFd, 2);
      }
      int devNull = open("/dev/null", O_RDONLY);
      if (devNull >= 0) dup2(devNull, 0);
      if (pw && (setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)) _exit(126);
      // After the change of user, which would clear it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(125);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (logFd >= 0) close(logFd);
    if (pid < 0) throw std::runtime_error("cannot fork for " + args[0]);
    return pid;
  }

  static int wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Ready when its socket's lock file names it ready to accept connections.
  void waitReady() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("postgres ended at its start: " + logText());
      }
      std::ifstream pidFile(data_ + "/postmaster.pid");
      std::string text((std::istreambuf_iterator<char>(pidFile)), {});
      if (text.find("ready") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    throw std::runtime_error("postgres did not start within a minute: " + logText());
  }

  std::string logText() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempDir dir_;
  std::string bin_, data_, socket_, log_;
  pid_t pid_ = -1;
};

}  // namespace quenda::test

#endif  // QUENDA_TESTS_POSTGRES_SERVER_H_
