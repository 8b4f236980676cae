/*
 * Masks the run's secrets in a text, puts the program's prefix before each of its lines and writes
 * the result to standard error or a given stream.
 */
#include "util/message.h"

#include <cstdio>
#include <ostream>

#include "util/secrets.h"

namespace quenda {

namespace {

// One write of the whole text, so that lines of several processes sharing a
// terminal do not interleave.
void writeToStderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string messageLines(std::string_view program, std::string_view shown) {
  // Masked before the split, so that a secret with a line end inside it is still found whole.
  const std::string text = withoutSecrets(shown);
  std::string lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    lines.append(program).append(": ").append(text.substr(start, end - start)) += '\n';
    // "a\n" ends here with end 1 and size 2, so no bare prefix follows; empty text gives one
    // prefixed empty line.
    if (end == std::string_view::npos || end + 1 == text.size()) break;
    start = end + 1;
  }
  return lines;
}

void printError(std::string_view text) { printError("quenda", text); }

void printError(std::string_view program, std::string_view text) {
  writeToStderr(messageLines(program, text));
}

void printError(std::ostream& err, std::string_view program, std::string_view text) {
  err << messageLines(program, text);
  err.flush();
}

void printBareError(std::string_view text) {
  std::string line = withoutSecrets(text);
  writeToStderr(line += '\n');
}

}  // namespace quenda
