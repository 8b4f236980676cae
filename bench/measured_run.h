// One run of a program as a benchmark measures it: its wall time, its peak
// resident memory and how it ended. Header only.
#ifndef QUENDA_BENCH_MEASURED_RUN_H_
#define QUENDA_BENCH_MEASURED_RUN_H_

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace quenda::bench {

struct Measured {
  double seconds = 0, peakMb = 0;
  double cpuSeconds = 0;  // user and system time
  int code = -1;  // the exit code; -1 when a signal ended it
};

/// Runs `program` (a path, or a name looked up on PATH) with `args` in `dir`,
/// standard output to /dev/null, and standard error too when `quietStderr`.
inline Measured measureRun(const char* program, const std::string& dir,
                           std::vector<const char*> args, bool quietStderr = false) {
  args.insert(args.begin(), program);
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int devnull = ::open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    if (quietStderr) dup2(devnull, 2);
    execvp(program, const_cast<char* const*>(args.data()));
    _exit(126);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Measured m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  m.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  m.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

}  // namespace quenda::bench

#endif  // QUENDA_BENCH_MEASURED_RUN_H_
