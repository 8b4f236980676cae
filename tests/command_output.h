// What a shell command printed on its standard output, for a test that asks
// a real program (xmllint, a reference script of Debian's python3) about
// what ours wrote. Test code only.
#ifndef QUENDA_TESTS_COMMAND_OUTPUT_H_
#define QUENDA_TESTS_COMMAND_OUTPUT_H_

#include <cstdio>
#include <string>

namespace quenda::test {

/// The standard output of `command`, run by /bin/sh, and in `status` what
/// pclose says of its end (-1 when it could not be started).
inline std::string commandOutput(const std::string& command, int& status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return output;
  }
  char buffer[4096];
  while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  status = pclose(pipe);
  return output;
}

}  // namespace quenda::test

#endif  // QUENDA_TESTS_COMMAND_OUTPUT_H_
