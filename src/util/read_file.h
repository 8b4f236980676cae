// Reading a whole file as bytes: the one reader of every program, with the
// reason for a failure in the words of the system ("No such file or
// directory", "is a directory", ...). A reader of files that others name can
// take regular files of a bounded size only, so that a device, a pipe or a
// runaway file ends it with a message instead of hanging it or using up the
// memory.
#ifndef QUENDA_UTIL_READ_FILE_H_
#define QUENDA_UTIL_READ_FILE_H_

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

namespace quenda {

enum class ReadOutcome {
  kRead,        // the whole file is in `bytes`
  kMissing,     // there is no such file (or a part of its path is no directory)
  kUnreadable,  // it exists but cannot be opened or read (permissions, I/O)
  kNotRegular,  // a directory; with regularOnly, anything but a regular file
  kTooLarge,    // larger than maxBytes
};

struct ReadLimits {
  /// Take regular files only, and never wait for a FIFO's writer. Without
  /// it a FIFO is read to its end (a shell's process substitution is one)
  /// and only a directory is refused.
  bool regularOnly = false;
  uint64_t maxBytes = std::numeric_limits<uint64_t>::max();
};

/// Reads the whole file `path` into `bytes`, which is empty on any other
/// outcome; `reason` then says why ("No such file or directory", "is a
/// directory", with regularOnly "is a FIFO, not a regular file", "is larger
/// than 1024 bytes").
ReadOutcome readWholeFile(const std::filesystem::path& path, std::string& bytes,
                          std::string& reason, const ReadLimits& limits = {});

/// Puts the whole file, byte for byte, into `bytes`. On failure returns false
/// with the reason ("No such file or directory", ...) in `error`.
inline bool readFileBytes(const std::filesystem::path& path, std::string& bytes,
                          std::string& error) {
  return readWholeFile(path, bytes, error) == ReadOutcome::kRead;
}

}  // namespace quenda

#endif  // QUENDA_UTIL_READ_FILE_H_
