// The progress line on standard error: which test of how many, which replay
// of how many, and how long the pauses still to come will take. It is drawn
// while the run pauses and cleared before the run goes on, so it never mixes
// with another line on the terminal.
#ifndef QUENDA_RUNNER_PROGRESS_H_
#define QUENDA_RUNNER_PROGRESS_H_

#include <cstdint>
#include <string>

namespace quenda {

class Progress {
 public:
  /// A progress line that shows nothing when not `enabled`. `tests` is the
  /// number of tests of the workspace, or -1 when it is not known;
  /// `pausesMillis` the sum of every pause the run will take (with a known
  /// number of tests); `iterations` 0 in record mode.
  Progress(bool enabled, int64_t tests, int64_t iterations, int64_t pausesMillis);
  ~Progress() { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  /// Shows the line for the pause of `pauseMillis` before test number `test`
  /// (from 1), replay `replay` (from 1; 0 in record mode); the pause counts
  /// as still to come.
  void beforePause(int64_t test, const std::string& name, int64_t replay, uint32_t pauseMillis);
  /// Clears the line once the pause is over.
  void afterPause();
  void clear();

  /// The text of the line, without the terminal control: for the tests.
  static std::string line(int64_t test, int64_t tests, const std::string& name, int64_t replay,
                          int64_t iterations, int64_t leftMillis);

 private:
  void write(const std::string& text);

  bool enabled_;
  int64_t tests_, iterations_;
  int64_t leftMillis_;  // of pauses still to come, or -1 when not known
  size_t shown_ = 0;    // the width of the line on the terminal
};

}  // namespace quenda

#endif  // QUENDA_RUNNER_PROGRESS_H_
