// The timing and console library, libquenda.so.
//
// The program does not link this library: it binds these four functions by
// name at the first call of any of them (see platform/delayload.h), so that a
// missing or broken library is reported before the program shows any text.
#ifndef QUENDA_TIMING_QUENDA_H_
#define QUENDA_TIMING_QUENDA_H_

#include <stdint.h>

#define QUENDA_EXPORT __attribute__((visibility("default")))

extern "C" {

/// A mark on the monotonic clock, in microseconds; taken just before a replay.
QUENDA_EXPORT int64_t startTiming();

/// A mark on the same clock, taken just after a replay.
QUENDA_EXPORT int64_t endTiming();

/// The span from `start` to `end` in whole milliseconds, rounded to the nearest.
QUENDA_EXPORT int64_t getTimings(int64_t start, int64_t end);

/// Writes `text` and a line end to standard output and flushes it, so that the
/// library's lines interleave correctly with the program's own output.
QUENDA_EXPORT void outputToCMD(const char* text);

}  // extern "C"

#endif  // QUENDA_TIMING_QUENDA_H_
