// A file written whole or not at all: the bytes go to a temporary file in the
// same directory, which takes the place of the target only when commit()
// succeeds. A failed write, an exception or a killed process leaves the
// earlier file intact; a temporary file that was never committed is removed
// when the object goes.
#ifndef QUENDA_UTIL_ATOMIC_FILE_H_
#define QUENDA_UTIL_ATOMIC_FILE_H_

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

  /// Puts the complete file in the place of the target. Returns false with
  /// the reason in `error` when it cannot; the target is then as it was.
  bool commit(std::string& error);

 private:
  bool open(std::string& error);
  bool fail(int code, std::string& error);

  std::string path_;
  std::string temporary_;
  Fd fd_;
  int errno_ = 0;  // the first failure, kept for every later call
  bool committed_ = false;
};

/// `data` followed by `tail` as the whole file `path`, through an AtomicFile.
bool writeFileAtomically(const std::string& path, std::string_view data, std::string_view tail,
                         std::string& error);

}  // namespace quenda

#endif  // QUENDA_UTIL_ATOMIC_FILE_H_
