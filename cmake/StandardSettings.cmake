# Compiler flags for the project's own code, held in INTERFACE targets so that
# every target takes them by linking `quenda_options` and nothing is scattered.

option(QUENDA_WERROR "Treat compiler warnings as errors" OFF)
option(QUENDA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

add_library(quenda_warnings INTERFACE)
target_compile_options(quenda_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion
  $<$<BOOL:${QUENDA_WERROR}>:-Werror>)
# GCC 12 at -O3 reports -Wrestrict on std::string's own memcpy wherever a
# string is built with operator+ ("may overlap up to 9223372036854775813
# bytes"), a false report that is its bug 105651. The warning stays on for every
# other compiler and build type.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(quenda_warnings INTERFACE $<$<CONFIG:Release>:-Wno-restrict>)
endif()

add_library(quenda_sanitizers INTERFACE)
if(QUENDA_SANITIZE)
  set(QUENDA_SANITIZER_FLAGS
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(quenda_sanitizers INTERFACE ${QUENDA_SANITIZER_FLAGS})
  target_link_options(quenda_sanitizers INTERFACE ${QUENDA_SANITIZER_FLAGS})
endif()

add_library(quenda_options INTERFACE)
target_link_libraries(quenda_options INTERFACE quenda_warnings quenda_sanitizers)

# Fuzzing with libFuzzer (clang only): the project's own code is instrumented
# for coverage and built with AddressSanitizer and UndefinedBehaviorSanitizer,
# and the fuzz targets in tests/fuzz/ link libFuzzer's driver through
# `quenda_fuzzer`. Any sanitizer report aborts, so the fuzzer counts it as a
# crash.
option(QUENDA_FUZZ "Build the libFuzzer targets in tests/fuzz/ (clang only)" OFF)

add_library(quenda_fuzzer INTERFACE)
if(QUENDA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUENDA_FUZZ needs clang (e.g. -DCMAKE_CXX_COMPILER=clang++-14)")
  endif()
  set(QUENDA_FUZZ_SANITIZERS
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_library(quenda_fuzz_instrumentation INTERFACE)
  target_compile_options(quenda_fuzz_instrumentation INTERFACE
    -fsanitize=fuzzer-no-link ${QUENDA_FUZZ_SANITIZERS})
  target_link_options(quenda_fuzz_instrumentation INTERFACE ${QUENDA_FUZZ_SANITIZERS})
  target_link_libraries(quenda_options INTERFACE quenda_fuzz_instrumentation)

  target_compile_options(quenda_fuzzer INTERFACE -fsanitize=fuzzer ${QUENDA_FUZZ_SANITIZERS})
  target_link_options(quenda_fuzzer INTERFACE -fsanitize=fuzzer ${QUENDA_FUZZ_SANITIZERS})
endif()
