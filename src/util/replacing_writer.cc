#include "util/replacing_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/atomic_file.h"
#include "util/fd.h"
#include "util/temporary_files.h"

namespace quenda {
namespace {

bool failed(int code, std::string& error) {
  error = std::strerror(code ? code : EIO);
  return false;
}

}  // namespace

ReplacingWriter::~ReplacingWriter() { close(); }

void ReplacingWriter::close() {
  for (auto& [directory, temporary] : temporaries_) drop(temporary);
  temporaries_.clear();
}

void ReplacingWriter::drop(Temporary& temporary) {
  temporary.fd.reset();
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
    target.mode = found.st_mode & 07777;
  } else {
    target.throughAtomicFile = errno != ENOENT;
  }
}

// Makes a new empty temporary file in `directory`, in place of what the
// temporary's name holds.
bool ReplacingWriter::make(Temporary& temporary, const std::string& directory,
                           std::string& error) {
  drop(temporary);
  removeLeftoverTemporaries(directory);
  for (int attempt = 0; !temporary.fd; ++attempt) {
    temporary.name = temporaryNameBeside(directory + "x");
    temporary.slot = armSignalRemoval(temporary.name);
    temporary.fd.reset(::open(temporary.name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!temporary.fd) {
      int saved = errno;
      disarmSignalRemoval(temporary.slot);
      temporary = Temporary{};
      if (saved != EEXIST || attempt >= 100) return failed(saved, error);
    }
  }
  // Held while the file is open: another process's cleanup leaves it alone.
  ::flock(temporary.fd.get(), LOCK_EX | LOCK_NB);
  struct stat created {};
  if (::fstat(temporary.fd.get(), &created) != 0) return failed(errno, error);
  temporary.mode = created.st_mode & 07777;
  return true;
}

void ReplacingWriter::prepare() {
  std::string error;
  for (auto& [directory, temporary] : temporaries_)
    if (!temporary.fd) make(temporary, directory, error);  // else the next write makes it
}

bool ReplacingWriter::write(const std::string& path, std::string_view bytes, std::string& error) {
  auto [entry, first] = targets_.try_emplace(path);
  Target& target = entry->second;
  if (first) {
    check(path, target);
    // The first write goes through AtomicFile, which refuses what it must;
    // a refused target stays unchecked, to be refused again.
    if (!writeFileAtomically(path, bytes, "", error)) {
      targets_.erase(entry);
      return false;
    }
    if (!target.throughAtomicFile && target.mode == 0) {
      struct stat written {};
      if (::lstat(path.c_str(), &written) == 0) target.mode = written.st_mode & 07777;
    }
    return true;
  }
  if (target.throughAtomicFile) return writeFileAtomically(path, bytes, "", error);

  const std::string directory = directoryPart(path);
  Temporary& temporary = temporaries_[directory];
  if (!temporary.fd && !make(temporary, directory, error)) return false;
  if (target.mode != 0 && target.mode != temporary.mode &&
      ::fchmod(temporary.fd.get(), target.mode) != 0)
    return failed(errno, error);
  if (int code = writeAll(temporary.fd.get(), bytes); code != 0) {
    drop(temporary);
    return failed(code, error);
  }
  if (!temporary.fd.close()) {
    int saved = errno;
    drop(temporary);
    return failed(saved, error);
  }
  if (::renameat2(AT_FDCWD, temporary.name.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    return true;  // the name holds the earlier file until prepare()
  }
  // No target to exchange with (removed since), or a file system without
  // the exchange: the temporary file becomes the target.
  if (std::rename(temporary.name.c_str(), path.c_str()) != 0) {
    int saved = errno;
    drop(temporary);
    return failed(saved, error);
  }
  disarmSignalRemoval(temporary.slot);
  temporary = Temporary{};
  return true;
}

}  // namespace quenda
