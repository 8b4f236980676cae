// Files that one process replaces again and again, each whole for a reader at
// every moment, as AtomicFile writes them, in two steps: write() puts the
// bytes into a temporary file, commit() puts that file in the target's place.
// Only the commit touches the directory (one exchange of names), and it can
// come after the time that the caller measures: a directory's lock, which
// every process writing into the directory shares, then stays out of it.
//
// The writer keeps a temporary file per directory for the run. A commit
// exchanges it with the target (RENAME_EXCHANGE), so the target's name goes
// from the earlier whole file to the new whole file in one step, and the
// earlier file sits under the temporary name. prepare() makes that file the
// next temporary file when nobody has it open (a write lease tells:
// the kernel grants one only to the file's one opener) and no other name
// links to it (a copy the user kept by a hard link), and otherwise a new
// one in its place, so that a reader that opened the target reads a whole
// file to its end however many processes replace it.
//
// Where leases work and no other process replaces the directory's targets,
// the writer keeps its files open: the file a commit puts in place comes
// back under the temporary name at the next commit to that target, and is
// then written again without an open or a close, once a lease shows that
// nobody else has it open (its name's stat tells that it is still that
// file, and its length); the lease is given back when the file goes in
// place, so that an open meanwhile waits for the whole file rather than
// reading it as it is written. It starts to keep them once
// its own file first comes back. A file of another process coming back
// instead means others write there too, whose lease checks would fail on a
// file held open: from then on the directory's files are closed after each
// write, and so they are from the start where others write already.
// (A new file for every write, renamed over the target, would take fewer
// calls still, but ext4 starts writing out a file's data when it is renamed
// over another: a replay then runs at a third of the rate.)
//
// A target is checked as AtomicFile checks it at its first write: a file the
// user may not write is refused, and a link or device goes through
// AtomicFile every time. A replaced file keeps its permission bits, and a
// file the writer creates has those that the umask leaves. The temporary
// files are removed by close(), when the writer goes, and when SIGINT,
// SIGTERM or SIGHUP ends the process.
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

  /// Writes `bytes` as the next whole content of `path`, in its place at once
  /// or at the next commit(). Returns false with the reason in `error`; the
  /// target is then as it was.
  bool write(const std::string& path, std::string_view bytes, std::string& error);

  /// Puts the file of the last write() in its place, if it waits; `bytes`
  /// are those of that write, written whole through AtomicFile should the
  /// file be gone since. Returns false with the reason in `error`, and the
  /// target's name in `path`.
  bool commit(std::string_view bytes, std::string& path, std::string& error);

  /// Writes and commits `bytes` as the content of `path`, unless they are
  /// the bytes that this writer's last replace() put there: a file that is
  /// the same from one write to the next (a reply's head) then costs nothing.
  /// What another process puts at `path` in between goes unseen; the file is
  /// whole at every moment either way. Returns false with the reason in
  /// `error`.
  bool replace(const std::string& path, std::string_view bytes, std::string& error);

  /// Makes the temporary files for the next writes.
  void prepare();

  /// Makes the temporary file for a write of `path` now, rather than in the
  /// write.
  void prepareFor(const std::string& path);

  /// Removes the temporary files.
  void close();

 private:
  struct Target {
    bool throughAtomicFile = false;  // not a regular file or a missing one
    bool existed = false;            // it was there at the first write, with
    mode_t mode = 0;                 // its permission bits, which it keeps
    bool present = false;            // there is a file to exchange with
    bool replaced = false;           // `last` holds what replace() put there
    std::string last;
  };
  struct Kept {  // a file of this writer's, open after its write
    Fd fd;
    dev_t device = 0;
    ino_t inode = 0;
  };
  struct Temporary {
    std::string name;   // empty while there is none
    Fd fd;              // open on the file under the name, for the next write
    bool leased = false;  // fd holds a write lease, until the file goes in place
    bool used = false;  // the name holds a file exchanged out of a target
    off_t length = 0;   // of the file that fd is on, written over from its start
    dev_t device = 0;   // and which file that is
    ino_t inode = 0;
    int slot = -1;      // for the removal on a signal
    mode_t mode = 0;    // the permission bits of the file under the name
    bool keep = false;    // written files stay open: leases work here
    bool shared = false;  // another process replaces targets here too
    Kept placed;              // the file that the last commit put in place
    std::string placedTarget;  // and where
    Kept back;                // the file that the last commit brought back
  };

  void check(const std::string& path, Target& target);
  bool make(Temporary& temporary, const std::string& directory, std::string& error);
  bool fill(Temporary& temporary, const std::string& directory, const Target& target,
            std::string_view bytes, std::string& error);
  bool exchange(Temporary& temporary, const std::string& path, Target& target,
                std::string& error);
  void place(Temporary& temporary, const std::string& path);
  void writtenByOthers(Temporary& temporary);
  void drop(Temporary& temporary);

  std::map<std::string, Target> targets_;
  std::map<std::string, Temporary> temporaries_;  // by directory
  mode_t createdMode_ = 0;  // of a file this process creates
  std::string staged_;      // the target whose file waits for commit(), or empty
};

}  // namespace quenda

#endif  // QUENDA_UTIL_REPLACING_WRITER_H_
