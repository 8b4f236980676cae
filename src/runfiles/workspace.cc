#include "runfiles/workspace.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace quenda {

int WorkspaceReader::get() {
  errno = 0;
  int c = in_.get();
  if (c == '\r' && in_.peek() == '\n') c = in_.get();
  // The stream turns a failed read into the end of the file, with badbit.
  if (c == std::char_traits<char>::eof() && in_.bad())
    throw WorkspaceError{fileName_, errno ? std::strerror(errno) : "a read error"};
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
    if (c == static_cast<unsigned char>(delimiter)) return field;
    if (field.size() == kMaxFieldBytes)
      throw WorkspaceError{fileName_, std::string("the ") + what + " of test " +
                                          std::to_string(tests_) + " is longer than " +
                                          std::to_string(kMaxFieldBytes) + " bytes"};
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

bool workspaceTests(std::string_view text, std::vector<TestEntry>& tests, std::string& error) {
  std::istringstream in(std::string(text), std::ios::binary);
  WorkspaceReader reader(in);
  tests.clear();
  try {
    while (reader.good()) {
      TestEntry entry = reader.next();
      if (entry.name.empty()) break;
      tests.push_back(std::move(entry));
    }
  } catch (const WorkspaceError& e) {
    error = e.reason;
    return false;
  }
  return true;
}

}  // namespace quenda
