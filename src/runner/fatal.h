// The fatal ends of a run. A Fatal (util/fatal.h) unwinds to the run
// driver, which tells its message, closes its files and ends the process
// with its code: 1 for each of the ends below.
#ifndef QUENDA_RUNNER_FATAL_H_
#define QUENDA_RUNNER_FATAL_H_

#include <string>

#include "util/fatal.h"

namespace quenda {

/// A fetch that brought no reply: the one fatal end that --keep-going may go
/// on past; any other Fatal always ends the run.
class NoResponse : public Fatal {
 public:
  using Fatal::Fatal;
};

/// Standard error's "Oops cant open file for writing?!", then a Fatal whose
/// message names the file and the reason; exit code 1.
[[noreturn]] void failFileWrite(const std::string& file, const std::string& reason);

/// A Fatal whose message names the workspace file and why it cannot be
/// read; exit code 1, as a workspace file that cannot be opened.
[[noreturn]] void failWorkspaceRead(const std::string& file, const std::string& reason);

/// A Fatal whose message names a file the run must read and why it cannot;
/// exit code 1. A missing file is not this: a missing expected reply is
/// compared as empty.
[[noreturn]] void failFileRead(const std::string& file, const std::string& reason);

/// A Fatal with exit code 1 when a write to standard output has failed (a
/// full disk, a closed pipe): its lines are part of what the run reports.
void checkStandardOutput();

/// Standard output's "No response from server", then a NoResponse whose
/// message names the test and `reason`, the network library's; exit code 1.
[[noreturn]] void failNoResponse(const std::string& testName, const std::string& testUrl,
                                 const std::string& reason);

}  // namespace quenda

#endif  // QUENDA_RUNNER_FATAL_H_
