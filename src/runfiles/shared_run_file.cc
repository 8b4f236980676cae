#include "runfiles/shared_run_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/append.h"
#include "util/temporary_files.h"

namespace quenda {
namespace {

int lock(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

}  // namespace

bool SharedRunFile::fail(int code) {
  error_ = std::strerror(code);
  fd_.reset();
  return false;
}

void SharedRunFile::open(std::string name, bool empty) {
  name_ = std::move(name);
  error_.clear();
  fd_.reset(::open(name_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd_) {
    fail(errno);
    return;
  }
  struct stat found {};
  if (::fstat(fd_.get(), &found) != 0) {
    fail(errno);
    return;
  }
  if (!S_ISREG(found.st_mode) || !empty) return;  // /dev/null and the like: nothing to empty

  int code = lock(fd_.get(), LOCK_EX | LOCK_NB);
  if (code == 0) {
    // Alone: no run holds the file, and none can take it until the shared
    // lock below is in place, so the truncation loses no other run's line.
    // (flock converts the lock by dropping and re-taking it; a run that
    // slips in between finds the file empty and nothing written yet.)
    if (::ftruncate(fd_.get(), 0) != 0) {
      fail(errno);
      return;
    }
    code = lock(fd_.get(), LOCK_SH);
  } else if (code == EWOULDBLOCK) {
    // Others are running: wait only while a starting run empties the file.
    code = lock(fd_.get(), LOCK_SH);
  } else {
    // A file system without locks: the file is the run's own, as it was
    // before runs shared it.
    if (::ftruncate(fd_.get(), 0) != 0) fail(errno);
    return;
  }
  if (code != 0) fail(code);
}

bool SharedRunFile::append(std::string_view line, std::string& error) const {
  if (gathered_ && fd_) {
    Gathered& g = *gathered_;
    if (line.size() > g.capacity - g.length.load() && !flush(error)) return false;
    if (line.size() <= g.capacity) {
      const std::size_t length = g.length.load();
      std::memcpy(g.bytes.get() + length, line.data(), line.size());
      // Only now the line is the signal handler's to write.
      g.length.store(length + line.size());
      return true;
    }
  }
  int code = fd_ ? writeAll(fd_.get(), line) : EBADF;
  if (code == 0) return true;
  error = std::strerror(code);
  return false;
}

void SharedRunFile::gather(std::size_t capacity) {
  if (gathered_ || !fd_ || capacity == 0) return;
  gathered_ = std::make_unique<Gathered>();
  gathered_->bytes = std::make_unique_for_overwrite<char[]>(capacity);
  gathered_->capacity = capacity;
  gathered_->slot = armSignalFlush(fd_.get(), gathered_->bytes.get(), &gathered_->length);
  // Without a slot a signal would lose the lines: append each at once.
  if (gathered_->slot < 0) gathered_.reset();
}

bool SharedRunFile::flush(std::string& error) const {
  if (!gathered_ || gathered_->length.load() == 0) return true;
  Gathered& g = *gathered_;
  // The handler must neither write these lines a second time nor miss them.
  BlockEndingSignals hold;
  int code = fd_ ? writeAll(fd_.get(), std::string_view(g.bytes.get(), g.length.load())) : EBADF;
  g.length.store(0);
  if (code == 0) return true;
  error = std::strerror(code);
  return false;
}

void SharedRunFile::close() {
  if (gathered_) {
    std::string error;
    flush(error);  // a caller that must know flushes first
    disarmSignalFlush(gathered_->slot);
    gathered_.reset();
  }
  fd_.reset();
}

}  // namespace quenda
