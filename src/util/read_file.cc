#include "util/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/fd.h"

namespace quenda {

bool readFileBytes(const std::filesystem::path& path, std::string& bytes, std::string& error) {
  // read(2) rather than a stream: a failed read is a reason to report, where
  // the stream library would throw from deep inside.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat found {};
  if (!fd || ::fstat(fd.get(), &found) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(found.st_mode)) {
    error = "is a directory";
    return false;
  }
  bytes.clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace quenda
