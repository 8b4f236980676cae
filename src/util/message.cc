#include "util/message.h"

#include <cstdio>
#include <string>

#include "util/secrets.h"

namespace quenda {

void printError(std::string_view text) {
  // One write of the whole line, so that lines of several processes sharing
  // a terminal do not interleave.
  std::string line = "quenda: ";
  line.append(withoutSecrets(text)) += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace quenda
