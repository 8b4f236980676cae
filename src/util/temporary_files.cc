#include "util/temporary_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "util/fd.h"

namespace quenda {
namespace {

constexpr std::string_view kPrefix = ".quenda-";
constexpr std::string_view kSuffix = ".tmp";

std::atomic<unsigned long> nextNumber{0};

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The names that the signal handler removes. The handler may call only
// async-signal-safe functions, so the names are copied into storage that
// exists before any signal, and each slot's state is a lock-free atomic.
constexpr int kSlots = 8;
enum SlotState : int { kFree, kFilling, kArmed };
static_assert(std::atomic<int>::is_always_lock_free);

struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
Slot slots[kSlots];

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The gathered lines that the signal handler appends before the process ends.
constexpr int kFlushSlots = 4;
struct FlushSlot {
  std::atomic<int> state{kFree};
  int fd = -1;
  const char* bytes = nullptr;
  const std::atomic<size_t>* length = nullptr;
};
FlushSlot flushSlots[kFlushSlots];

extern "C" void removeTemporariesAndEnd(int signal) {
  int saved = errno;
  for (FlushSlot& slot : flushSlots) {
    if (slot.state.load() != kArmed) continue;
    const char* at = slot.bytes;
    size_t left = slot.length->load();
    while (left > 0) {
      ssize_t wrote = ::write(slot.fd, at, left);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) break;
      at += wrote;
      left -= static_cast<size_t>(wrote);
    }
  }
  for (Slot& slot : slots)
    if (slot.state.load() == kArmed) ::unlink(slot.path);
  errno = saved;
  // SA_RESETHAND has restored the default action; the signal, blocked while
  // the handler runs, takes effect as soon as it returns.
  ::raise(signal);
}

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndEnd;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    for (int signal : kSignals) {
      struct sigaction current {};
      if (::sigaction(signal, nullptr, &current) != 0) continue;
      if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
      ::sigaction(signal, &action, nullptr);
    }
  });
}

}  // namespace

std::string directoryPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string temporaryNameBeside(const std::string& path) {
  std::string name = directoryPart(path);
  name.append(kPrefix).append(std::to_string(::getpid())) += '-';
  name.append(std::to_string(nextNumber++)).append(kSuffix);
  return name;
}

bool isTemporaryName(std::string_view name, long& pid) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  name.remove_prefix(kPrefix.size());
  name.remove_suffix(kSuffix.size());
  size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash > 9) return false;
  std::string_view pidText = name.substr(0, dash);
  if (!allDigits(pidText) || !allDigits(name.substr(dash + 1))) return false;
  pid = std::stol(std::string(pidText));
  return pid > 0;
}

void removeLeftoverTemporaries(const std::string& directory) {
  static std::mutex mutex;
  static std::set<std::string> done;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!done.insert(directory).second) return;
  }
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return;
  const long self = ::getpid();
  while (const dirent* entry = ::readdir(dir)) {
    long pid = 0;
    if (!isTemporaryName(entry->d_name, pid) || pid == self) continue;
    // A process that exists, or that belongs to another user (EPERM), may
    // still be writing its file.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    Fd file(::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat found {};
    if (!file || ::fstat(file.get(), &found) != 0 || !S_ISREG(found.st_mode)) continue;
    // The writer's lock: a pid that looks gone here may be that of a process
    // in another PID namespace or on another host sharing the directory.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

int armSignalRemoval(const std::string& path) {
  installHandlers();
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].state.store(kArmed);
    return i;
  }
  return -1;
}

void disarmSignalRemoval(int slot) {
  if (slot >= 0 && slot < kSlots) slots[slot].state.store(kFree);
}

int armSignalFlush(int fd, const char* bytes, const std::atomic<size_t>* length) {
  installHandlers();
  for (int i = 0; i < kFlushSlots; ++i) {
    int expected = kFree;
    if (!flushSlots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    flushSlots[i].fd = fd;
    flushSlots[i].bytes = bytes;
    flushSlots[i].length = length;
    flushSlots[i].state.store(kArmed);
    return i;
  }
  return -1;
}

void disarmSignalFlush(int slot) {
  if (slot >= 0 && slot < kFlushSlots) flushSlots[slot].state.store(kFree);
}

BlockEndingSignals::BlockEndingSignals() {
  sigset_t block;
  sigemptyset(&block);
  for (int signal : kSignals) sigaddset(&block, signal);
  ::pthread_sigmask(SIG_BLOCK, &block, &saved_);
}

BlockEndingSignals::~BlockEndingSignals() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace quenda
