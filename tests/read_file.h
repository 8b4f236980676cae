// A file's bytes, read whole, for a test or benchmark to compare or parse;
// "" when it cannot be read (a test that must tell a missing file from an
// empty one asks for it with fileExists, tests/e2e.h). Test code only: the
// programs read files through util/read_file.h, within bounds.
#ifndef QUENDA_TESTS_READ_FILE_H_
#define QUENDA_TESTS_READ_FILE_H_

#include <fstream>
#include <sstream>
#include <string>

namespace quenda::test {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace quenda::test

#endif  // QUENDA_TESTS_READ_FILE_H_
