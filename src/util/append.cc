/*
 * Opens, writes and closes in turn, and reports the first step that failed.
 */
#include "util/append.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace quenda {

bool appendToFile(const std::string& path, std::string_view bytes, std::string& error) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  int code = fd ? writeAll(fd.get(), bytes) : errno;
  // A failed close counts only when the write itself succeeded.
  if (fd && !fd.close() && code == 0) code = errno;
  if (code == 0) return true;
  error = std::strerror(code);
  return false;
}

}  // namespace quenda
