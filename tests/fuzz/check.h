// The fuzz targets' assertion: a broken promise aborts, which libFuzzer
// reports as a crash and saves the input that caused it.
#ifndef QUENDA_TESTS_FUZZ_CHECK_H_
#define QUENDA_TESTS_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                     \
  do {                                                                            \
    if (!(condition)) {                                                           \
      std::fprintf(stderr, "%s:%d: broken promise: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                               \
    }                                                                             \
  } while (false)

#endif  // QUENDA_TESTS_FUZZ_CHECK_H_
