#include "runfiles/workspace.h"

#include <sstream>

namespace quenda {

int WorkspaceReader::get() {
  int c = in_.get();
  if (c == '\r' && in_.peek() == '\n') c = in_.get();
  return c;
}

std::string WorkspaceReader::readField(char delimiter) {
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
    field.push_back(static_cast<char>(c));
  }
}

TestEntry WorkspaceReader::next() {
  TestEntry entry;
  entry.name = readField(',');
  if (good()) entry.url = readField('\n');
  return entry;
}

std::vector<TestEntry> workspaceTests(std::string_view text) {
  std::istringstream in(std::string(text), std::ios::binary);
  WorkspaceReader reader(in);
  std::vector<TestEntry> tests;
  while (reader.good()) {
    TestEntry entry = reader.next();
    if (entry.name.empty()) break;
    tests.push_back(std::move(entry));
  }
  return tests;
}

}  // namespace quenda
