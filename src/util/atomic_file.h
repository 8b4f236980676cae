// A file written whole or not at all: the bytes go to a temporary file in the
// same directory, which takes the place of the target only when commit()
// succeeds. A failed write, an exception or a killed process leaves the
// earlier file intact; a temporary file that was never committed is removed
// when the object goes, when SIGINT, SIGTERM or SIGHUP ends the process, or,
// after a SIGKILL, by the next process that writes into that directory.
//
// Only a regular file, or a missing one, is replaced this way; so is a
// symbolic link that leads to one or nowhere, the link itself and not its
// target. A regular file keeps its permission bits, and one that the running
// user may not write is refused, as opening it for writing would be. A FIFO
// or a character device (/dev/null, a terminal), or a link to one, is written
// in place; a directory, a block device or a socket, or a link to one, is
// refused.
#ifndef QUENDA_UTIL_ATOMIC_FILE_H_
#define QUENDA_UTIL_ATOMIC_FILE_H_

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "util/fd.h"

namespace quenda {

class AtomicFile {
 public:
  /// Prepares to write `path`. Nothing is created until the first write.
  explicit AtomicFile(std::string path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::string& path() const { return path_; }

  /// Appends `data` to the temporary file, creating it first. Returns false
  /// with the reason in `error` once anything has failed.
  bool write(std::string_view data, std::string& error);

  /// Makes commit() put the file's data on the disk before it takes the
  /// target's place, and the directory's new entry after: a power loss then
  /// leaves the earlier file or the new one, never an empty one. It costs a
  /// wait for the disk, so only files that are kept want it.
  void syncOnCommit() { sync_ = true; }

  /// Puts the complete file in the place of the target. Returns false with
  /// the reason in `error` when it cannot; the target is then as it was.
  bool commit(std::string& error);

 private:
  bool open(std::string& error);
  bool openThroughLink(std::string& error);
  bool openInPlace(const struct stat& found, bool throughLink, std::string& error);
  bool openTemporary(const struct stat* replaced, std::string& error);
  bool fail(int code, std::string& error, const char* reason = nullptr);

  std::string path_;
  std::string temporary_;  // empty when writing in place
  Fd fd_;
  int slot_ = -1;           // where a signal handler finds temporary_
  int errno_ = 0;           // the first failure, kept for every later call
  std::string reason_;      // its text
  bool inPlace_ = false;
  bool committed_ = false;
  bool sync_ = false;
};

/// Whether the running user may write the regular file `path` that lstat
/// found as `found`, as opening it for writing would tell; sets errno when
/// not.
bool mayWrite(const std::string& path, const struct stat& found);

/// `data` followed by `tail` as the whole file `path`, through an AtomicFile.
bool writeFileAtomically(const std::string& path, std::string_view data, std::string_view tail,
                         std::string& error);

/// The same, with the file and its directory entry synced to the disk
/// (AtomicFile::syncOnCommit).
bool writeFileDurably(const std::string& path, std::string_view data, std::string_view tail,
                      std::string& error);

}  // namespace quenda

#endif  // QUENDA_UTIL_ATOMIC_FILE_H_
