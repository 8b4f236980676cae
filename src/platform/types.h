// The integer and handle types of the classic OS interfaces that the design is
// written against, so that the code that calls them keeps their names. They,
// and the calls of the platform layer that take them, live in quenda::platform,
// where they cannot clash with the same names of a system header or library.
#ifndef QUENDA_PLATFORM_TYPES_H_
#define QUENDA_PLATFORM_TYPES_H_

#include <cstdint>

namespace quenda::platform {

using DWORD = std::uint32_t;  // a 32-bit unsigned count
using HINTERNET = void*;      // an internet session or URL handle; null on failure

}  // namespace quenda::platform

#endif  // QUENDA_PLATFORM_TYPES_H_
