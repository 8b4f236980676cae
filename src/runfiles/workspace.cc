#include "runfiles/workspace.h"

#include <algorithm>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace quenda {

bool WorkspaceReader::get(int& c, std::string& error) {
  errno = 0;
  c = in_.get();
  if (c == '\r' && in_.peek() == '\n') c = in_.get();
  // The stream turns a failed read into the end of the file, with badbit.
  if (c == std::char_traits<char>::eof() && in_.bad()) {
    error = errno ? std::strerror(errno) : "a read error";
    return false;
  }
  return true;
}

bool WorkspaceReader::readField(char delimiter, const char* what, std::string& field,
                                std::string& error) {
  field.clear();
  if (!good()) {
    fail_ = true;
    return true;
  }
  for (;;) {
    int c;
    if (!get(c, error)) {
      fail_ = true;
      return false;
    }
    if (c == std::char_traits<char>::eof()) {
      eof_ = true;
      if (field.empty()) fail_ = true;
      return true;
    }
    if (c == static_cast<unsigned char>(delimiter)) return true;
    if (field.size() == kMaxFieldBytes) {
      error = std::string("the ") + what + " of test " + std::to_string(tests_) +
              " is longer than " + std::to_string(kMaxFieldBytes) + " bytes";
      fail_ = true;
      return false;
    }
    field.push_back(static_cast<char>(c));
  }
}

bool WorkspaceReader::next(TestEntry& entry, std::string& error) {
  ++tests_;
  entry.url.clear();
  if (!readField(',', "name", entry.name, error)) return false;
  return !good() || readField('\n', "URL", entry.url, error);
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
  WorkspaceTests list;
  if (!workspaceTests(text, list, error)) return false;
  tests = std::move(list.tests);
  return true;
}

bool workspaceTests(std::string_view text, WorkspaceTests& list, std::string& error) {
  std::istringstream in(std::string(text), std::ios::binary);
  WorkspaceReader reader(in);
  list = {};
  int64_t line = 1;
  size_t counted = 0;  // the bytes of `text` whose line ends are in `line`
  while (reader.good()) {
    const std::streamoff at = in.tellg();
    if (at > 0 && static_cast<size_t>(at) <= text.size()) {
      line += std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                         text.begin() + at, '\n');
      counted = static_cast<size_t>(at);
    }
    TestEntry entry;
    if (!reader.next(entry, error)) return false;
    if (entry.name.empty()) {
      list.endsAtEmptyName = true;
      break;
    }
    list.tests.push_back(std::move(entry));
    list.lines.push_back(line);
  }
  return true;
}

namespace {

// A test name for a message: its line ends and other control bytes spelled
// out, so that the notice stays on one line.
std::string shownName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += '?';
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::vector<WorkspaceNotice> workspaceNotices(std::string_view text) {
  std::vector<WorkspaceNotice> notices;
  std::vector<TestEntry> tests;
  std::string error;
  workspaceTests(text, tests, error);  // the tests up to a field over the bound
  // The reader drops a carriage return before a line feed; so do the line
  // numbers here.
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) bytes += text[i];
  size_t pos = 0;
  int64_t line = 1;
  for (const TestEntry& test : tests) {
    const std::string& name = test.name;
    std::string shown = shownName(name);
    if (name.front() == '#') {
      notices.push_back({line, "the line begins with \"#\", which is no comment here: it is "
                               "part of the test name " + shown});
    } else if (name.front() == '\n') {
      notices.push_back({line, "a blank line is not skipped: its line end begins the test name " +
                                   shown});
    } else if (name.find('\n') != std::string::npos) {
      notices.push_back({line, "the line has no comma, so it and the next line form the test "
                               "name " + shown});
    }
    // The test's bytes: its name, the comma, its URL and the line end.
    size_t length = name.size() + 1 + test.url.size() + 1;
    for (size_t i = pos; i < pos + length && i < bytes.size(); ++i)
      if (bytes[i] == '\n') ++line;
    pos += length;
  }
  return notices;
}

}  // namespace quenda
