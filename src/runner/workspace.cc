#include "runner/workspace.h"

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

}  // namespace quenda
