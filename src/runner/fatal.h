// The fatal ends of a run. A Fatal unwinds to the run driver, which tells its
// message, closes its files and ends the process with its code. It is a
// std::exception, so every handler of the standard family that it passes on
// its way (the guarded region of recordTest and replayTest) lets it through
// first.
#ifndef QUENDA_RUNNER_FATAL_H_
#define QUENDA_RUNNER_FATAL_H_

#include <exception>
#include <string>

namespace quenda {

class Fatal : public std::exception {
 public:
  /// What ended the run: a fetch that brought no reply, which --keep-going
  /// may go on past, or anything else, which always ends it.
  enum class Cause { kOther, kNoResponse };

  /// `message` is for printError; empty when it was told already.
  explicit Fatal(int code, std::string message = "", Cause cause = Cause::kOther)
      : code_(code), message_(std::move(message)), cause_(cause) {}

  int code() const { return code_; }
  const std::string& message() const { return message_; }
  Cause cause() const { return cause_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  int code_;
  std::string message_;
  Cause cause_;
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

/// Standard output's "No response from server", then a Fatal of the cause
/// kNoResponse whose message names the test and the internet layer's
/// reason; exit code 1.
[[noreturn]] void failNoResponse(const std::string& testName, const std::string& testUrl);

}  // namespace quenda

#endif  // QUENDA_RUNNER_FATAL_H_
