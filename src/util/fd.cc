/*
 * Repeats write(2) on the unwritten remainder until none is left; empty input makes no call.
 */
#include "util/fd.h"

#include <cerrno>

namespace quenda {

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Without this the loop could spin forever.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace quenda
