#include "timing/quenda.h"

#include <cstdio>

#include "timing/clock.h"

extern "C" {

int64_t startTiming() { return quenda::monotonicMicros(); }

int64_t endTiming() { return quenda::monotonicMicros(); }

int64_t getTimings(int64_t start, int64_t end) { return quenda::roundToMillis(end - start); }

void outputToCMD(const char* text) {
  // stdio, not iostream: the program's own lines go through std::cout, which
  // is synchronised with stdio, so the order on the console is the call order.
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // extern "C"
