// The one clock that every duration in Quenda comes from: monotonic, never the
// wall clock, so that a clock adjustment during a run cannot bend a timing.
#ifndef QUENDA_TIMING_CLOCK_H_
#define QUENDA_TIMING_CLOCK_H_

#include <chrono>
#include <cstdint>

namespace quenda {

/// Microseconds on the monotonic clock since an unspecified start.
inline int64_t monotonicMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

/// Microseconds rounded to the nearest whole millisecond, halves away from zero.
inline int64_t roundToMillis(int64_t micros) {
  return micros >= 0 ? (micros + 500) / 1000 : -((-micros + 500) / 1000);
}

}  // namespace quenda

#endif  // QUENDA_TIMING_CLOCK_H_
