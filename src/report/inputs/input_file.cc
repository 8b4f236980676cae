#include "report/inputs/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/fd.h"

namespace quenda::report {
namespace {

const char* fileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

std::string tooLarge() {
  return "is larger than " + std::to_string(kMaxInputBytes >> 30) +
         " GiB, more than any play run writes";
}

}  // namespace

InputStatus readInputFile(const std::filesystem::path& path, std::string& bytes,
                          std::string& reason) {
  bytes.clear();
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    int error = errno;
    reason = std::strerror(error);
    return error == ENOENT || error == ENOTDIR ? InputStatus::kMissing : InputStatus::kUnreadable;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    reason = std::strerror(errno);
    return InputStatus::kUnreadable;
  }
  if (!S_ISREG(info.st_mode)) {
    reason = std::string("is ") + fileKind(info.st_mode) + ", not a regular file";
    return InputStatus::kRefused;
  }
  if (static_cast<uint64_t>(info.st_size) > kMaxInputBytes) {
    reason = tooLarge();
    return InputStatus::kRefused;
  }
  // The size is a hint only: the file may grow while it is read, and is read
  // to its end or to one byte past the bound.
  bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = std::strerror(errno);
      bytes.clear();
      return InputStatus::kUnreadable;
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<size_t>(n) > kMaxInputBytes) {
      reason = tooLarge();
      bytes.clear();
      return InputStatus::kRefused;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return InputStatus::kRead;
}

}  // namespace quenda::report
