// The integer and handle types of the classic OS interfaces that the design is
// written against, so that the code that calls them keeps their names.
#ifndef QUENDA_PLATFORM_TYPES_H_
#define QUENDA_PLATFORM_TYPES_H_

#include <cstdint>

using DWORD = std::uint32_t;  // a 32-bit unsigned count
using HINTERNET = void*;      // an internet session or URL handle; null on failure

#endif  // QUENDA_PLATFORM_TYPES_H_
