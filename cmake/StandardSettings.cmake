# Compiler flags for the project's own code, held in INTERFACE targets so that
# every target takes them by linking `quenda_options` and nothing is scattered.

option(QUENDA_WERROR "Treat compiler warnings as errors" OFF)
option(QUENDA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

add_library(quenda_warnings INTERFACE)
target_compile_options(quenda_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion
  $<$<BOOL:${QUENDA_WERROR}>:-Werror>)

add_library(quenda_sanitizers INTERFACE)
if(QUENDA_SANITIZE)
  set(QUENDA_SANITIZER_FLAGS
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(quenda_sanitizers INTERFACE ${QUENDA_SANITIZER_FLAGS})
  target_link_options(quenda_sanitizers INTERFACE ${QUENDA_SANITIZER_FLAGS})
endif()

add_library(quenda_options INTERFACE)
target_link_libraries(quenda_options INTERFACE quenda_warnings quenda_sanitizers)
