// A file descriptor that closes itself: the one owner of an open descriptor,
// so that no path out of a function leaks it.
#ifndef QUENDA_UTIL_FD_H_
#define QUENDA_UTIL_FD_H_

#include <unistd.h>

#include <string_view>
#include <utility>

namespace quenda {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  /// Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }

  /// Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

  /// Closes the descriptor and tells whether the close succeeded: for a file
  /// just written, a failed close can mean the data did not reach the disk.
  bool close() {
    int fd = release();
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

/// Writes all of `bytes` to `fd`: one write(2) first, and only when the
/// kernel takes fewer bytes (a full disk, a signal, a pipe) the rest after
/// them. Returns 0, or the errno of the failure.
int writeAll(int fd, std::string_view bytes);

}  // namespace quenda

#endif  // QUENDA_UTIL_FD_H_
