// The exit codes of quenda-report, and the one way it ends early: a Fatal,
// thrown where the report cannot go on (an input that cannot be read,
// options that do not fit together, an output that cannot be written) and
// caught once, by runReport, which prints its message and returns its code.
// What a caller handles is a bool and an error text instead.
#ifndef QUENDA_REPORT_FATAL_H_
#define QUENDA_REPORT_FATAL_H_

#include <exception>
#include <string>
#include <utility>

namespace quenda::report {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // --check: a test failed or missed replays
constexpr int kExitError = 2;   // the inputs cannot be read, or a line of them is damaged

class Fatal : public std::exception {
 public:
  Fatal(int code, std::string message) : code_(code), message_(std::move(message)) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  int code() const { return code_; }

 private:
  int code_;
  std::string message_;
};

}  // namespace quenda::report

#endif  // QUENDA_REPORT_FATAL_H_
