// Appending whole lines to a file that several processes append to at once:
// each line goes out in one write(2) on a descriptor opened with O_APPEND, so
// the kernel puts it at the end of the file in one piece, never interleaved
// with another process's line, never over it and never behind a gap.
#ifndef QUENDA_UTIL_APPEND_H_
#define QUENDA_UTIL_APPEND_H_

#include <string>
#include <string_view>

#include "util/fd.h"

namespace quenda {

/// Opens `path` for appending (created with mode 0666 less the umask when
/// missing), appends `bytes` in one write(2) as writeAll (util/fd.h) does,
/// and closes it again. Returns
/// false with the reason in `error` ("No space left on device", ...).
bool appendToFile(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace quenda

#endif  // QUENDA_UTIL_APPEND_H_
