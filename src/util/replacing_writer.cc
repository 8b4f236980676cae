#include "util/replacing_writer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "util/atomic_file.h"
#include "util/fd.h"
#include "util/temporary_files.h"

namespace quenda {
namespace {

bool failed(int code, std::string& error) {
  error = std::strerror(code ? code : EIO);
  return false;
}

// Writes all of `bytes` from the file's start, as writeAll does at the
// descriptor's offset.
int writeAllAt(int fd, std::string_view bytes) {
  off_t at = 0;
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
    at += n;
  }
  return 0;
}

// A lease's holder is told by SIGIO when another process opens the file,
// whose default action ends the process: the writer takes its leases to
// learn that nobody holds a file, never to be told, and a process that opens
// its temporary file (grep -r or a copy of the directory between two
// replays) then waits until the writer is done with it. A handler or
// ignoring of the program's own stays.
void ignoreLeaseBreaks() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGIO, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
        (current.sa_flags & SA_SIGINFO) != 0)
      return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGIO, &ignore, nullptr);
  });
}

// Whether nobody but the holder of `fd` has its file open: the kernel grants
// a write lease only to a file's one opener. The lease is held until the
// file goes in place, so that an open that comes meanwhile (one that found
// the file under the target's name just before the exchange took it away)
// waits for the whole new content rather than reading it as it is written.
bool alone(int fd) { return ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0; }

}  // namespace

ReplacingWriter::~ReplacingWriter() { close(); }

void ReplacingWriter::close() {
  for (auto& [directory, temporary] : temporaries_) drop(temporary);
  temporaries_.clear();
  staged_.clear();
}

void ReplacingWriter::drop(Temporary& temporary) {
  temporary.fd.reset();
  temporary.placed = Kept{};
  temporary.back = Kept{};
  if (!temporary.name.empty()) ::unlink(temporary.name.c_str());
  disarmSignalRemoval(temporary.slot);
  temporary = Temporary{};
}

// Whether the target is for the exchange: a regular file, or none yet, that
// root does not write for another user (AtomicFile hands such a file its
// owner). Everything else (links, devices, ...) goes through AtomicFile,
// which holds the rules for them.
void ReplacingWriter::check(const std::string& path, Target& target) {
  struct stat found {};
  if (::lstat(path.c_str(), &found) == 0) {
    target.throughAtomicFile = !S_ISREG(found.st_mode) ||
                               (::geteuid() == 0 && found.st_uid != ::geteuid());
    target.existed = true;
    target.mode = found.st_mode & 07777;
    target.present = true;
  } else {
    target.throughAtomicFile = errno != ENOENT;
  }
}

// Another process's file came back under the temporary name: others write
// the directory's targets too, whose lease checks would fail on files kept
// open, so they are closed after each write from now on.
void ReplacingWriter::writtenByOthers(Temporary& temporary) {
  temporary.keep = false;
  temporary.shared = true;
  temporary.back = Kept{};
  temporary.placed = Kept{};
}

// Makes the temporary file of `directory` ready: empty and open.
bool ReplacingWriter::make(Temporary& temporary, const std::string& directory,
                           std::string& error) {
  temporary.fd.reset();
  temporary.leased = false;
  ignoreLeaseBreaks();
  if (temporary.name.empty()) {
    removeLeftoverTemporaries(directory);
    temporary.name = temporaryNameBeside(directory + "x");
    temporary.slot = armSignalRemoval(temporary.name);
  } else if (temporary.used && temporary.back.fd) {
    // The file that the last exchange brought back is the one this writer
    // put in place before, when nobody else replaced the target in between:
    // its descriptor is still open, and a lease taken until it goes in place
    // tells that nobody else has it open; its link count, that no other name
    // holds it (a copy that the user kept by a hard link).
    struct stat found {};
    if (::fstatat(AT_FDCWD, temporary.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
        found.st_dev == temporary.back.device && found.st_ino == temporary.back.inode) {
      if (found.st_nlink == 1 && alone(temporary.back.fd.get())) {
        temporary.fd = std::move(temporary.back.fd);
        temporary.leased = true;
        temporary.device = found.st_dev;
        temporary.inode = found.st_ino;
        temporary.length = found.st_size;
        temporary.mode = found.st_mode & 07777;
        temporary.used = false;
        return true;
      }
      temporary.back = Kept{};
      ::unlink(temporary.name.c_str());  // a reader, or the other name, keeps it
      temporary.used = false;
    } else {
      writtenByOthers(temporary);
    }
  }
  if (temporary.used) {
    // The file that a target showed until the last exchange is emptied for
    // the next write only when nobody else has it open (the kernel grants a
    // write lease to a file's one opener) and no other name links to it.
    // The lease ends with the descriptor, or when the file goes in place
    // where the descriptor stays open for the writes after.
    // It is written over from its start and then cut to the new length, not
    // emptied first: ext4 flushes a file emptied and written again when it
    // is closed, which would fall into the timed write.
    // Its length tells the write whether there is a tail to cut.
    temporary.fd.reset(::open(temporary.name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat found {};
    if (temporary.fd && (!alone(temporary.fd.get()) ||
                         ::fstat(temporary.fd.get(), &found) != 0 || found.st_nlink != 1))
      temporary.fd.reset();
    temporary.leased = static_cast<bool>(temporary.fd);
    // The files are kept open from the first time that the file put in place
    // came back, and never where another process's came back instead.
    if (temporary.fd && temporary.back.inode != 0) {
      if (found.st_dev == temporary.back.device && found.st_ino == temporary.back.inode) {
        temporary.keep = !temporary.shared;
      } else {
        writtenByOthers(temporary);
      }
    }
    temporary.back = Kept{};
    temporary.length = found.st_size;
    if (temporary.fd) temporary.mode = found.st_mode & 07777;
    temporary.device = found.st_dev;
    temporary.inode = found.st_ino;
    if (!temporary.fd) ::unlink(temporary.name.c_str());  // a reader, or the other name, keeps it
  }
  temporary.used = false;
  if (temporary.fd) return true;
  temporary.length = 0;
  temporary.inode = 0;  // not known unless asked below
  temporary.fd.reset(::open(temporary.name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!temporary.fd) {
    int saved = errno;
    drop(temporary);
    return failed(saved, error);
  }
  if (createdMode_ == 0 || temporary.keep) {
    // What the umask leaves of 0666 (it stays so for the process), and which
    // file it is, for a file kept open.
    struct stat created {};
    if (::fstat(temporary.fd.get(), &created) != 0) return failed(errno, error);
    createdMode_ = created.st_mode & 07777;
    temporary.device = created.st_dev;
    temporary.inode = created.st_ino;
  }
  temporary.mode = createdMode_;
  return true;
}

void ReplacingWriter::prepare() {
  std::string error;
  for (auto& [directory, temporary] : temporaries_)
    if (!temporary.fd) make(temporary, directory, error);  // else the next write makes it
}

bool ReplacingWriter::fill(Temporary& temporary, const std::string& directory,
                           const Target& target, std::string_view bytes, std::string& error) {
  if (!temporary.fd && !make(temporary, directory, error)) return false;
  // A target that this process created has the bits of a file it creates,
  // whichever target's file the temporary name holds now.
  const mode_t mode = target.existed ? target.mode : createdMode_;
  if (mode != temporary.mode) {
    if (::fchmod(temporary.fd.get(), mode) != 0) return failed(errno, error);
    temporary.mode = mode;
  }
  if (int code = writeAllAt(temporary.fd.get(), bytes); code != 0) return failed(code, error);
  if (temporary.length > static_cast<off_t>(bytes.size()) &&
      ::ftruncate(temporary.fd.get(), static_cast<off_t>(bytes.size())) != 0)
    return failed(errno, error);
  temporary.length = static_cast<off_t>(bytes.size());
  if (!temporary.keep && !temporary.fd.close()) return failed(errno, error);
  return true;
}

void ReplacingWriter::prepareFor(const std::string& path) {
  std::string error;
  Temporary& temporary = temporaries_[directoryPart(path)];
  if (!temporary.fd) make(temporary, directoryPart(path), error);  // else the write tells
}

bool ReplacingWriter::write(const std::string& path, std::string_view bytes, std::string& error) {
  staged_.clear();
  auto [entry, first] = targets_.try_emplace(path);
  Target& target = entry->second;
  if (first) {
    check(path, target);
    struct stat found {};
    // Refused as AtomicFile refuses it, and checked again the next time.
    if (!target.throughAtomicFile && ::lstat(path.c_str(), &found) == 0 && !mayWrite(path, found)) {
      int saved = errno;
      targets_.erase(entry);
      return failed(saved, error);
    }
  }
  if (target.throughAtomicFile) return writeFileAtomically(path, bytes, "", error);

  const std::string directory = directoryPart(path);
  Temporary& temporary = temporaries_[directory];
  if (fill(temporary, directory, target, bytes, error)) {
    staged_ = path;
    return true;
  }
  // The temporary file could not be made or written: AtomicFile tries afresh
  // and tells what fails.
  drop(temporary);
  return writeFileAtomically(path, bytes, "", error);
}

bool ReplacingWriter::exchange(Temporary& temporary, const std::string& path, Target& target,
                               std::string& error) {
  // A file kept open gives its lease back before readers find it at the
  // target; should that fail, its descriptor goes, and the lease with it.
  if (temporary.fd && temporary.leased && ::fcntl(temporary.fd.get(), F_SETLEASE, F_UNLCK) != 0)
    temporary.fd.reset();
  temporary.leased = false;
  if (target.present &&
      ::renameat2(AT_FDCWD, temporary.name.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    temporary.used = true;  // the name holds the target's earlier file
    // Which is the file put in place last, if that was this target's.
    if (temporary.placedTarget == path) temporary.back = std::move(temporary.placed);
    else temporary.back = Kept{};
    place(temporary, path);
    return true;
  }
  // No target to exchange with (removed since), or a file system without the
  // exchange: the temporary file becomes the target, and the name is free.
  if (target.present && errno == ENOENT && ::access(temporary.name.c_str(), F_OK) != 0)
    return failed(ENOENT, error);
  if (std::rename(temporary.name.c_str(), path.c_str()) != 0) return failed(errno, error);
  target.present = true;
  temporary.used = false;
  temporary.back = Kept{};
  place(temporary, path);
  return true;
}

// The file just put at `path` stays open for the exchange that brings it back.
void ReplacingWriter::place(Temporary& temporary, const std::string& path) {
  temporary.placed = Kept{};
  temporary.placed.fd = std::move(temporary.fd);  // open only where files are kept
  temporary.placed.device = temporary.device;
  temporary.placed.inode = temporary.inode;
  temporary.placedTarget = path;
}

bool ReplacingWriter::commit(std::string_view bytes, std::string& path, std::string& error) {
  if (staged_.empty()) return true;
  path = std::move(staged_);
  staged_.clear();
  Temporary& temporary = temporaries_[directoryPart(path)];
  if (exchange(temporary, path, targets_[path], error)) return true;
  // Gone since it was written (another process's cleanup of a namesake may
  // remove it), or refused: AtomicFile tries afresh and tells what fails.
  drop(temporary);
  return writeFileAtomically(path, bytes, "", error);
}

bool ReplacingWriter::replace(const std::string& path, std::string_view bytes,
                              std::string& error) {
  auto found = targets_.find(path);
  if (found != targets_.end() && found->second.replaced && found->second.last == bytes)
    return true;
  std::string committed;
  if (!write(path, bytes, error) || !commit(bytes, committed, error)) {
    if (auto failed = targets_.find(path); failed != targets_.end()) failed->second.replaced = false;
    return false;
  }
  Target& target = targets_[path];
  target.replaced = true;
  target.last.assign(bytes);
  return true;
}

}  // namespace quenda
