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

/// The end of a run for a reply that could not be read: exit code 1, unless
/// the run goes on past failed fetches (--keep-going).
struct NoResponse : RunExit {};

/// Standard error's "Oops cant open file for writing?!", then a line that
/// names the file and the reason; ends the run with exit code 1.
[[noreturn]] void failFileWrite(const std::string& file, const std::string& reason);

/// A line on standard error that names the workspace file and why it cannot
/// be read; ends the run with exit code 1, as a missing workspace file does.
[[noreturn]] void failWorkspaceRead(const std::string& file, const std::string& reason);

/// A line on standard error that names a file the run must read and why it
/// cannot; ends the run with exit code 1. A missing file is not this: a
/// missing expected reply is compared as empty.
[[noreturn]] void failFileRead(const std::string& file, const std::string& reason);

/// Ends the run with exit code 1, and a line on standard error, when a write
/// to standard output has failed (a full disk, a closed pipe): its lines are
/// part of what the run reports.
void checkStandardOutput();

/// Standard output's "No response from server", then a line on standard error
/// that names the test and the internet layer's reason; ends the run with
/// exit code 1.
[[noreturn]] void failNoResponse(const std::string& testName, const std::string& testUrl);

}  // namespace quenda

#endif  // QUENDA_RUNNER_FATAL_H_
