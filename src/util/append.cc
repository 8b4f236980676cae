#include "util/append.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quenda {

int appendWhole(const Fd& fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

bool appendToFile(const std::string& path, std::string_view bytes, std::string& error) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  int code = fd ? appendWhole(fd, bytes) : errno;
  if (fd && !fd.close() && code == 0) code = errno;
  if (code == 0) return true;
  error = std::strerror(code);
  return false;
}

}  // namespace quenda
