#include "util/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/fd.h"

namespace quenda {
namespace {

const char* fileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

ReadOutcome tooLarge(const ReadLimits& limits, std::string& bytes, std::string& reason) {
  bytes.clear();
  reason = "is larger than " + std::to_string(limits.maxBytes) + " bytes";
  return ReadOutcome::kTooLarge;
}

}  // namespace

ReadOutcome readWholeFile(const std::filesystem::path& path, std::string& bytes,
                          std::string& reason, const ReadLimits& limits) {
  bytes.clear();
  // read(2) rather than a stream: a failed read is a reason to report, where
  // the stream library would throw from deep inside. O_NONBLOCK: opening a
  // FIFO for reading would otherwise wait for a writer.
  int flags = O_RDONLY | O_CLOEXEC | (limits.regularOnly ? O_NONBLOCK | O_NOCTTY : 0);
  Fd fd(::open(path.c_str(), flags));
  if (!fd) {
    int error = errno;
    reason = std::strerror(error);
    return error == ENOENT || error == ENOTDIR ? ReadOutcome::kMissing : ReadOutcome::kUnreadable;
  }
  struct stat found {};
  if (::fstat(fd.get(), &found) != 0) {
    reason = std::strerror(errno);
    return ReadOutcome::kUnreadable;
  }
  if (limits.regularOnly && !S_ISREG(found.st_mode)) {
    reason = std::string("is ") + fileKind(found.st_mode) + ", not a regular file";
    return ReadOutcome::kNotRegular;
  }
  if (S_ISDIR(found.st_mode)) {
    reason = "is a directory";
    return ReadOutcome::kNotRegular;
  }
  if (S_ISREG(found.st_mode)) {
    if (static_cast<uint64_t>(found.st_size) > limits.maxBytes)
      return tooLarge(limits, bytes, reason);
    // The size is a hint only: the file may grow while it is read, and is
    // read to its end or to one byte past the bound.
    bytes.reserve(static_cast<size_t>(found.st_size));
  }
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = std::strerror(errno);
      bytes.clear();
      return ReadOutcome::kUnreadable;
    }
    if (n == 0) return ReadOutcome::kRead;
    if (bytes.size() + static_cast<uint64_t>(n) > limits.maxBytes)
      return tooLarge(limits, bytes, reason);
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace quenda
