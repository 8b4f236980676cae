// The one way a program of ours ends early: a Fatal, thrown where the program
// cannot go on and caught once, near main, which tells its message and ends
// with its code. Each program names its own codes (quenda's are in
// runner/fatal.h, quenda-report's in report/fatal.h). It is a
// std::exception, so a handler of the standard family on its way must let it
// pass first, as the guarded fetch of the runner does.
#ifndef QUENDA_UTIL_FATAL_H_
#define QUENDA_UTIL_FATAL_H_

#include <exception>
#include <string>
#include <utility>

namespace quenda {

class Fatal : public std::exception {
 public:
  /// `message` is for printError; empty when it was told already.
  explicit Fatal(int code, std::string message = "")
      : code_(code), message_(std::move(message)) {}

  int code() const { return code_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  int code_;
  std::string message_;
};

}  // namespace quenda

#endif  // QUENDA_UTIL_FATAL_H_
