/*
 * Splits a byte stream into test names and URLs: next() asks readField() for each half, which
 * takes its bytes one at a time from get(). The end of the file is kept in flags that good() tests
 * before a field is begun, while a failed read or an over-long field goes to failWorkspaceRead.
 * openWorkspaceFile() returns an empty string on success and the reason otherwise.
 */
#include "runner/workspace.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "runner/fatal.h"

namespace quenda {

int WorkspaceReader::get() {
  errno = 0;
  int c = in_.get();
  if (c == '\r' && in_.peek() == '\n') c = in_.get();
  // The stream turns a failed read into the end of the file, with badbit.
  if (c == std::char_traits<char>::eof() && in_.bad())
    failWorkspaceRead(fileName_, errno ? std::strerror(errno) : "a read error");
  return c;
}

std::string WorkspaceReader::readField(char delimiter, const char* what) {
  std::string field;
  if (!good()) {
    fail_ = true;
    return field;
  }
  for (;;) {
    int c = get();
    if (c == std::char_traits<char>::eof()) {
      eof_ = true;
      if (field.empty()) fail_ = true;
      return field;
    }
    // get() gives bytes as 0 to 255, so the delimiter is made unsigned too.
    if (c == static_cast<unsigned char>(delimiter)) return field;
    // Tested after the delimiter, so a field of exactly kMaxFieldBytes still passes.
    if (field.size() == kMaxFieldBytes)
      failWorkspaceRead(fileName_, std::string("the ") + what + " of test " +
                                       std::to_string(tests_) + " is longer than " +
                                       std::to_string(kMaxFieldBytes) + " bytes");
    field.push_back(static_cast<char>(c));
  }
}

TestEntry WorkspaceReader::next() {
  TestEntry entry;
  ++tests_;
  entry.name = readField(',', "name");
  if (good()) entry.url = readField('\n', "URL");
  return entry;
}

std::string openWorkspaceFile(const char* path, std::ifstream& file) {
  errno = 0;
  file.open(path, std::ios::binary);
  if (!file) return errno ? std::strerror(errno) : "it cannot be opened";
  // A directory opens, and reads as nothing at all.
  struct stat found {};
  if (::stat(path, &found) == 0 && S_ISDIR(found.st_mode)) {
    file.close();
    return std::strerror(EISDIR);
  }
  return "";
}

}  // namespace quenda
