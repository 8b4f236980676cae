// The pause generator: the program's one pseudo-random generator. It is never
// seeded, so every run pauses the same sequence of times and two runs of one
// workspace stay comparable.
#ifndef QUENDA_RUNNER_PAUSE_H_
#define QUENDA_RUNNER_PAUSE_H_

#include <cstdint>

namespace quenda {

class PauseGenerator {
 public:
  /// Masks applied to a draw: record pauses are 0 to 6000 ms in steps of 16,
  /// play pauses 0 to 2232 ms in steps of 8 (the mask's top bit never survives).
  static constexpr uint32_t kRecordMask = 6000;
  static constexpr uint32_t kPlayMask = 35000;

  /// The next number from 0 to 32767.
  uint32_t draw() {
    state_ = state_ * 214013u + 2531011u;  // modulo 2^32 by unsigned wrap-around
    return (state_ >> 16) & 0x7FFFu;
  }

  uint32_t recordPause() { return draw() & kRecordMask; }
  uint32_t playPause() { return draw() & kPlayMask; }

 private:
  uint32_t state_ = 1;
};

}  // namespace quenda

#endif  // QUENDA_RUNNER_PAUSE_H_
