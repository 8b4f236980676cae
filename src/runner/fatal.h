// The fatal ends of a run. They unwind to the run driver, which closes its
// files and ends the process with the code; nothing between the throw and the
// driver may catch it (it is not a std::exception).
#ifndef QUENDA_RUNNER_FATAL_H_
#define QUENDA_RUNNER_FATAL_H_

#include <string>

namespace quenda {

struct RunExit {
  int code;
};

/// Standard error's "Oops cant open file for writing?!", then a line that
/// names the file and the reason; ends the run with exit code 1.
[[noreturn]] void failFileWrite(const std::string& file, const std::string& reason);

/// A line on standard error that names the workspace file and why it cannot
/// be read; ends the run with exit code 1, as a missing workspace file does.
[[noreturn]] void failWorkspaceRead(const std::string& file, const std::string& reason);

/// Standard output's "No response from server", then a line on standard error
/// that names the test and the internet layer's reason; ends the run with
/// exit code 1.
[[noreturn]] void failNoResponse(const std::string& testName, const std::string& testUrl);

}  // namespace quenda

#endif  // QUENDA_RUNNER_FATAL_H_
