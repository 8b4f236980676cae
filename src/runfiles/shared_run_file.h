// A report file of the run that other runs in the same directory may use at
// the same time: several users of one workspace are several play runs in one
// directory, and every run appends to the one TestResults.txt.
//
// Every run holds a shared flock on the file from its start to its end. A
// run that can take the exclusive lock at its start without waiting is the
// only one using the file: it empties the file and then holds the shared
// lock like the others. A run that cannot joins the runs in progress and
// keeps what they wrote. The file is emptied only under the exclusive lock
// and written only under a shared one, so no run can empty a file that a
// running run has written to; when two runs start at once, one of them
// empties the file and the other waits for that before it joins.
#ifndef QUENDA_RUNFILES_SHARED_RUN_FILE_H_
#define QUENDA_RUNFILES_SHARED_RUN_FILE_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "util/fd.h"

namespace quenda {

class SharedRunFile {
 public:
  /// Opens `name` (created when missing) for appending and takes the run's
  /// lock on it, emptying it when no other run holds it. Anything other than
  /// a regular file (a device, a FIFO) is neither locked nor emptied. On
  /// failure isOpen() is false and error() tells why.
  /// With `empty` false the file is only opened for appending: neither
  /// emptied nor locked.
  void open(std::string name, bool empty = true);

  bool isOpen() const { return static_cast<bool>(fd_); }
  const std::string& name() const { return name_; }
  const std::string& error() const { return error_; }

  SharedRunFile() = default;
  ~SharedRunFile() { close(); }
  SharedRunFile(const SharedRunFile&) = delete;
  SharedRunFile& operator=(const SharedRunFile&) = delete;

  /// Appends `line` whole, in one write(2). Returns false with the reason in
  /// `error`.
  bool append(std::string_view line, std::string& error) const;

  /// From now on append() gathers the lines in a buffer of `capacity` bytes,
  /// and they go out together, still whole lines in one write(2), when the
  /// next would not fit, at flush() and at close(), and before SIGINT, SIGTERM
  /// or SIGHUP ends the process. A line longer than the buffer goes alone.
  void gather(std::size_t capacity);

  /// Appends the gathered lines now. Returns false with the reason in `error`.
  bool flush(std::string& error) const;

  /// Closes the file, after the gathered lines, and so gives up the run's
  /// lock.
  void close();

 private:
  bool fail(int code);

  // The lines gathered and not yet appended: bytes[0, length).
  struct Gathered {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::atomic<std::size_t> length{0};
    int slot = -1;  // of the signal handler's flush
  };

  std::string name_;
  std::string error_;
  Fd fd_;
  std::unique_ptr<Gathered> gathered_;
};

}  // namespace quenda

#endif  // QUENDA_RUNFILES_SHARED_RUN_FILE_H_
