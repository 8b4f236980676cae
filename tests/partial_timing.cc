// A timing library that lacks endTiming, getTimings and startTiming: the
// program must refuse it before it shows any text.
#include <cstdio>

extern "C" __attribute__((visibility("default"))) void outputToCMD(const char* text) {
  std::puts(text);
}
