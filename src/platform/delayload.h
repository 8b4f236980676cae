// Delayed binding of the timing and console library. The program calls the
// four functions of timing/quenda.h as if linked; the definitions in
// delayload-posix.cc load libquenda.so at the first call of any of them and
// forward to the library's own.
//
// The library is looked for beside the running executable, then in the
// installed layout's library directory relative to it; never in the current
// directory or through the loader's search path. When it, or one of the four
// functions, cannot be had, one line on standard error names what is missing
// and why, and the process ends with exit code 127.
#ifndef QUENDA_PLATFORM_DELAYLOAD_H_
#define QUENDA_PLATFORM_DELAYLOAD_H_

namespace quenda::platform {

/// The exit code of a process whose timing library cannot be bound, the same
/// as the dynamic loader's for a missing library.
constexpr int kMissingLibraryExitCode = 127;

}  // namespace quenda::platform

#endif  // QUENDA_PLATFORM_DELAYLOAD_H_
