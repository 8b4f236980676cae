#include "runner/fatal.h"

#include <iostream>

#include "platform/internet.h"
#include "runner/redact.h"

namespace quenda {

void failFileWrite(const std::string& file, const std::string& reason) {
  std::cerr << "Oops cant open file for writing?!" << std::endl;
  std::cerr << "quenda: cannot write '" << file << "': " << reason
            << "; check that its directory exists, is writable and has space" << std::endl;
  throw RunExit{1};
}

void failNoResponse(const std::string& testName, const std::string& testUrl) {
  std::cout << "No response from server" << std::endl;
  std::string reason = platform::internetLastError();
  std::cerr << "quenda: test '" << testName << "' (" << redactCredentials(testUrl)
            << "): the reply could not be read"
            << (reason.empty() ? "" : ": " + redactCredentials(reason)) << std::endl;
  throw RunExit{1};
}

}  // namespace quenda
