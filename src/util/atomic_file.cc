#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quenda {
namespace {

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Puts the complete temporary file in the place of `path`. An earlier regular
// file is swapped out with RENAME_EXCHANGE and then removed, rather than
// renamed over: on ext4 a rename over an existing file forces the new file's
// data out at once, and the replay timings include this write. Either way the
// path holds a whole file at every moment.
bool replace(const std::string& temporary, const std::string& path) {
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    ::unlink(temporary.c_str());  // now the earlier file
    return true;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {}

AtomicFile::~AtomicFile() {
  if (!temporary_.empty() && !committed_) {
    fd_.reset();
    ::unlink(temporary_.c_str());
  }
}

bool AtomicFile::fail(int code, std::string& error) {
  if (errno_ == 0) errno_ = code ? code : EIO;
  error = std::strerror(errno_);
  return false;
}

bool AtomicFile::open(std::string& error) {
  // O_EXCL with a name of our own rather than mkstemp: the file is created
  // with the mode the user's umask gives, like any file the program writes.
  for (int attempt = 0; !fd_; ++attempt) {
    temporary_ = path_ + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    fd_.reset(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd_ && (errno != EEXIST || attempt >= 100)) {
      int saved = errno;
      temporary_.clear();
      return fail(saved, error);
    }
  }
  return true;
}

bool AtomicFile::write(std::string_view data, std::string& error) {
  if (errno_ != 0 || committed_) return fail(errno_ ? errno_ : EBADF, error);
  if (!fd_ && !open(error)) return false;
  if (!writeAll(fd_.get(), data)) return fail(errno, error);
  return true;
}

bool AtomicFile::commit(std::string& error) {
  if (!fd_ && errno_ == 0 && !open(error)) return false;  // an empty file
  if (errno_ != 0 || committed_) return fail(errno_ ? errno_ : EBADF, error);
  if (!fd_.close()) return fail(errno, error);
  if (!replace(temporary_, path_)) return fail(errno, error);
  committed_ = true;
  return true;
}

bool writeFileAtomically(const std::string& path, std::string_view data, std::string_view tail,
                         std::string& error) {
  AtomicFile file(path);
  return file.write(data, error) && file.write(tail, error) && file.commit(error);
}

}  // namespace quenda
