// The temporary files that AtomicFile writes beside its targets, and what
// keeps them from outliving the process that wrote them.
//
// Each has a short name of its own, ".quenda-<pid>-<n>.tmp" in the target's
// directory, so that a target name of any length the file system takes can
// be written. Its writer holds an flock on it for as long as it exists.
//   - SIGINT, SIGTERM and SIGHUP remove the temporary files in progress, then
//     end the process as the signal's default action does.
//   - The same signals first append what a run file has gathered and not
//     yet appended (armSignalFlush).
//   - What a SIGKILL leaves is removed by the next process that writes into
//     that directory: a file with such a name, of a process that is gone and
//     locked by nobody. Nothing else is ever removed.
#ifndef QUENDA_UTIL_TEMPORARY_FILES_H_
#define QUENDA_UTIL_TEMPORARY_FILES_H_

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace quenda {

/// A new temporary name in the directory of `path` (its text up to the last
/// "/"); every call of a process gives another.
std::string temporaryNameBeside(const std::string& path);

/// Whether `name`, a file name without directory, has the form of a
/// temporary name; its process id then goes into `pid`.
bool isTemporaryName(std::string_view name, long& pid);

/// The directory part of `path` with its final "/", or "" for a name alone.
std::string directoryPart(const std::string& path);

/// Removes the leftovers of gone processes in `directory` ("" for the current
/// one); does the work only the first time a process asks for a directory.
void removeLeftoverTemporaries(const std::string& directory);

/// While armed, a fatal SIGINT, SIGTERM or SIGHUP removes the file `path`
/// before the process ends. The first arming installs the handlers, for each
/// of those signals whose action is still the default one (one that the
/// process ignores, as a background job ignores SIGINT, stays ignored).
/// Returns a slot for disarm(), or -1 when no slot is free or the name is too
/// long for one; the file is then left to the next process's cleanup.
int armSignalRemoval(const std::string& path);
void disarmSignalRemoval(int slot);

/// While armed, the same signals first append the `*length` bytes at `bytes`
/// to the descriptor `fd`: lines that a process gathers before it appends
/// them are not lost when it is told to end. The owner changes `*length` only
/// after the bytes below it are complete, and blocks those signals while it
/// writes and empties the buffer itself (BlockEndingSignals). Returns a slot
/// for disarmSignalFlush(), or -1 when none is free.
int armSignalFlush(int fd, const char* bytes, const std::atomic<size_t>* length);
void disarmSignalFlush(int slot);

/// Holds SIGINT, SIGTERM and SIGHUP back while it lives; they are delivered
/// when it goes.
class BlockEndingSignals {
 public:
  BlockEndingSignals();
  ~BlockEndingSignals();
  BlockEndingSignals(const BlockEndingSignals&) = delete;
  BlockEndingSignals& operator=(const BlockEndingSignals&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace quenda

#endif  // QUENDA_UTIL_TEMPORARY_FILES_H_
