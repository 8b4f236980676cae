#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/temporary_files.h"

namespace quenda {

// A reply file made read-only protects a recording. Root may open any file
// for writing, so for root a file that grants write permission to nobody
// counts as protected as well.
bool mayWrite(const std::string& path, const struct stat& found) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return false;
  if (::geteuid() == 0 && (found.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    errno = EACCES;
    return false;
  }
  return true;
}

namespace {

// Puts the complete temporary file in the place of `path`. An earlier regular
// file is swapped out with RENAME_EXCHANGE and then removed, rather than
// renamed over: on ext4 a rename over an existing file forces the new file's
// data out at once, and the replay timings include this write. Either way the
// path holds a whole file at every moment.
bool replace(const std::string& temporary, const std::string& path) {
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    ::unlink(temporary.c_str());  // now the earlier file
    return true;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {}

AtomicFile::~AtomicFile() {
  if (!temporary_.empty() && !committed_) {
    fd_.reset();
    ::unlink(temporary_.c_str());
  }
  disarmSignalRemoval(slot_);
}

bool AtomicFile::fail(int code, std::string& error, const char* reason) {
  if (errno_ == 0) {
    errno_ = code ? code : EIO;
    reason_ = reason ? reason : std::strerror(errno_);
  }
  error = reason_;
  return false;
}

bool AtomicFile::open(std::string& error) {
  struct stat found {};
  if (::lstat(path_.c_str(), &found) != 0) return openTemporary(nullptr, error);
  switch (found.st_mode & S_IFMT) {
    case S_IFREG:
      if (!mayWrite(path_, found)) return fail(errno, error);
      return openTemporary(&found, error);
    case S_IFLNK:
      return openThroughLink(error);
    case S_IFCHR:
    case S_IFIFO:
      return openInPlace(found, false, error);
    case S_IFDIR:
      return fail(EISDIR, error);
    case S_IFBLK:
      return fail(EINVAL, error, "it is a block device, which is never written");
    case S_IFSOCK:
      return fail(EINVAL, error, "it is a socket, not a file");
    default:
      return fail(EINVAL, error, "it is not a regular file");
  }
}

// A link is replaced itself, and its target left alone, when it leads to a
// regular file or nowhere. One that leads to a FIFO or a character device,
// such as /dev/stdout, is written through; any other is refused, so that
// nothing but a regular file is ever replaced, not even behind a link.
bool AtomicFile::openThroughLink(std::string& error) {
  struct stat target {};
  if (::stat(path_.c_str(), &target) != 0 || S_ISREG(target.st_mode))
    return openTemporary(nullptr, error);
  if (S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode)) return openInPlace(target, true, error);
  return fail(EINVAL, error, "it is a link to something other than a file");
}

bool AtomicFile::openInPlace(const struct stat& found, bool throughLink, std::string& error) {
  // O_NOFOLLOW: a link put there since the lstat is not followed.
  fd_.reset(::open(path_.c_str(),
                   O_WRONLY | O_NOCTTY | O_CLOEXEC | (throughLink ? 0 : O_NOFOLLOW)));
  if (!fd_) return fail(errno, error);
  struct stat opened {};
  if (::fstat(fd_.get(), &opened) != 0 || (opened.st_mode & S_IFMT) != (found.st_mode & S_IFMT) ||
      opened.st_rdev != found.st_rdev || opened.st_ino != found.st_ino) {
    fd_.reset();
    return fail(EAGAIN, error, "it was replaced while being opened");
  }
  inPlace_ = true;
  return true;
}

bool AtomicFile::openTemporary(const struct stat* replaced, std::string& error) {
  removeLeftoverTemporaries(directoryPart(path_));
  // O_EXCL with a name of our own rather than mkstemp: the file is created
  // with the mode the user's umask gives, like any file the program writes.
  for (int attempt = 0; !fd_; ++attempt) {
    temporary_ = temporaryNameBeside(path_);
    slot_ = armSignalRemoval(temporary_);  // before the file exists, so no moment is missed
    fd_.reset(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd_) {
      int saved = errno;
      disarmSignalRemoval(slot_);
      slot_ = -1;
      temporary_.clear();
      if (saved != EEXIST || attempt >= 100) return fail(saved, error);
    }
  }
  // Held while the file exists: another process's cleanup leaves it alone.
  ::flock(fd_.get(), LOCK_EX | LOCK_NB);
  if (replaced != nullptr) {
    // The new file takes the place of the old one with its permission bits,
    // and, when root writes another user's file, with its owner.
    if (::geteuid() == 0 && (replaced->st_uid != ::geteuid() || replaced->st_gid != ::getegid()) &&
        ::fchown(fd_.get(), replaced->st_uid, replaced->st_gid) != 0)
      return fail(errno, error);
    if (::fchmod(fd_.get(), replaced->st_mode & 07777) != 0) return fail(errno, error);
  }
  return true;
}

bool AtomicFile::write(std::string_view data, std::string& error) {
  if (errno_ != 0 || committed_) return fail(errno_ ? errno_ : EBADF, error);
  if (!fd_ && !open(error)) return false;
  if (int code = writeAll(fd_.get(), data); code != 0) return fail(code, error);
  return true;
}

bool AtomicFile::commit(std::string& error) {
  if (errno_ != 0 || committed_) return fail(errno_ ? errno_ : EBADF, error);
  if (!fd_ && !open(error)) return false;  // an empty file
  if (sync_ && !inPlace_ && ::fsync(fd_.get()) != 0) return fail(errno, error);
  if (!fd_.close()) return fail(errno, error);
  if (!inPlace_ && !replace(temporary_, path_)) return fail(errno, error);
  if (sync_ && !inPlace_) {
    // The rename is durable once the directory is; the file is in place by
    // now, so a failure here is told but the file stays.
    std::string directory = directoryPart(path_);
    Fd dir(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || ::fsync(dir.get()) != 0) {
      committed_ = true;
      disarmSignalRemoval(slot_);
      slot_ = -1;
      return fail(errno, error);
    }
  }
  committed_ = true;
  disarmSignalRemoval(slot_);
  slot_ = -1;
  return true;
}

bool writeFileAtomically(const std::string& path, std::string_view data, std::string_view tail,
                         std::string& error) {
  AtomicFile file(path);
  return file.write(data, error) && file.write(tail, error) && file.commit(error);
}

bool writeFileDurably(const std::string& path, std::string_view data, std::string_view tail,
                      std::string& error) {
  AtomicFile file(path);
  file.syncOnCommit();
  return file.write(data, error) && file.write(tail, error) && file.commit(error);
}

}  // namespace quenda
