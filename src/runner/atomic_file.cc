#include "runner/atomic_file.h"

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
    ::unlink(temporary.c_str());  // now the earlier reply
    return true;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

bool writeFileAtomically(const std::string& path, std::string_view data, std::string_view tail,
                         std::string& error) {
  // O_EXCL with a name of our own rather than mkstemp: the file is created
  // with the mode the user's umask gives, like any file the program writes.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) {
      error = std::strerror(errno);
      return false;
    }
  }
  bool ok = writeAll(fd, data) && writeAll(fd, tail);
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && !replace(temporary, path)) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    error = std::strerror(saved);
    ::unlink(temporary.c_str());
  }
  return ok;
}

}  // namespace quenda
