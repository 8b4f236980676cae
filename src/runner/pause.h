// The pause generator: the program's one pseudo-random generator. It is never
// seeded, so every run pauses the same sequence of times and two runs of one
// workspace stay comparable. A run may start further along the same sequence
// (quenda --stagger), so that several users do not pause in lockstep.
#ifndef QUENDA_RUNNER_PAUSE_H_
#define QUENDA_RUNNER_PAUSE_H_

#include <cstdint>
#include <string_view>

namespace quenda {

class PauseGenerator {
 public:
  /// Masks applied to a draw, whose pause is the sum of the mask's bits that
  /// the draw has set: a record pause one of the 128 sums of 16, 32, 64, 256,
  /// 512, 1024 and 4096 ms (0 to 6000; 128 ms never occurs), a play pause one
  /// of the 32 sums of 8, 16, 32, 128 and 2048 ms (0 to 2232; the mask's top
  /// bit, 32768, never survives a 15-bit draw).
  static constexpr uint32_t kRecordMask = 6000;
  static constexpr uint32_t kPlayMask = 35000;

  /// The next number from 0 to 32767.
  uint32_t draw() {
    state_ = state_ * 214013u + 2531011u;  // modulo 2^32 by unsigned wrap-around
    return (state_ >> 16) & 0x7FFFu;
  }

  uint32_t recordPause() { return draw() & kRecordMask; }
  uint32_t playPause() { return draw() & kPlayMask; }

  /// Moves `steps` draws ahead at once (modulo 2^32, the period of the
  /// sequence), as that many draws would.
  void skip(uint32_t steps) {
    // The step x -> a*x + c composed with itself: (a, c) -> (a*a, a*c + c).
    uint32_t a = 214013u, c = 2531011u;
    for (; steps != 0; steps >>= 1) {
      if (steps & 1u) state_ = state_ * a + c;
      c = a * c + c;
      a = a * a;
    }
  }

  /// Where a user's sequence starts with --stagger: a point of the sequence
  /// of its own, derived from the users argument alone (FNV-1a), so that a
  /// rerun with the same names draws the same pauses.
  static uint32_t staggerSteps(std::string_view users) {
    uint32_t hash = 2166136261u;
    for (char byte : users) hash = (hash ^ static_cast<unsigned char>(byte)) * 16777619u;
    return hash;
  }

 private:
  uint32_t state_ = 1;
};

}  // namespace quenda

#endif  // QUENDA_RUNNER_PAUSE_H_
