#include "runfiles/shared_run_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/append.h"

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
  int code = fd_ ? writeAll(fd_.get(), line) : EBADF;
  if (code == 0) return true;
  error = std::strerror(code);
  return false;
}

}  // namespace quenda
