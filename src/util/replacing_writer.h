// Files that one process replaces again and again, each whole for a reader at
// every moment, as AtomicFile writes them, with one step on the directory in
// the write itself: creating and removing a name take the directory's lock,
// which serialises every process writing into that directory, and a timed
// write should hold the network's time, not that lock's.
//
// The writer keeps a temporary file per directory made ahead. A write fills
// it and exchanges it with the target (RENAME_EXCHANGE), so the target's name
// goes from the earlier whole file to the new whole file in one step; the
// earlier file, now under the temporary name, is removed and the next
// temporary file made by prepare(), which the caller runs when the time is
// its own. No file is written again once a name has shown it, so a reader
// that opened the target reads a whole file to its end, however many
// processes replace it.
//
// A target is checked as AtomicFile checks it at its first write (a file the
// user may not write is refused, a link or device goes through AtomicFile,
// every time), and keeps its permission bits. The temporary files are
// removed by close(), when the writer goes, and when SIGINT, SIGTERM or
// SIGHUP ends the process.
#ifndef QUENDA_UTIL_REPLACING_WRITER_H_
#define QUENDA_UTIL_REPLACING_WRITER_H_

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>

#include "util/fd.h"

namespace quenda {

class ReplacingWriter {
 public:
  ReplacingWriter() = default;
  ~ReplacingWriter();
  ReplacingWriter(const ReplacingWriter&) = delete;
  ReplacingWriter& operator=(const ReplacingWriter&) = delete;

  /// Makes `bytes` the whole content of `path`. Returns false with the
  /// reason in `error`; the target is then as it was.
  bool write(const std::string& path, std::string_view bytes, std::string& error);

  /// Removes the files that the writes exchanged out, and makes the next
  /// temporary files.
  void prepare();

  /// Removes the temporary files.
  void close();

 private:
  struct Target {
    bool throughAtomicFile = false;  // not a regular file or a missing one
    mode_t mode = 0;                 // its permission bits; 0 when created by us
  };
  struct Temporary {
    std::string name;    // empty while there is none
    Fd fd;               // open on the empty file under the name
    int slot = -1;       // for the removal on a signal
    mode_t mode = 0;     // the permission bits of the file under the name
  };

  void check(const std::string& path, Target& target);
  bool make(Temporary& temporary, const std::string& directory, std::string& error);
  bool exchange(Temporary& temporary, const std::string& directory, const std::string& path,
                const Target& target, std::string_view bytes, std::string& error);
  void drop(Temporary& temporary);

  std::map<std::string, Target> targets_;
  std::map<std::string, Temporary> temporaries_;  // by directory
  mode_t createdMode_ = 0;  // of a file this process creates
};

}  // namespace quenda

#endif  // QUENDA_UTIL_REPLACING_WRITER_H_
