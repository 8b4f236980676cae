// A reply file written whole or not at all: the bytes go to a temporary file
// in the same directory, which is renamed over the old file once it is
// complete, so a failed write or a killed run leaves the earlier reply intact.
#ifndef QUENDA_RUNNER_ATOMIC_FILE_H_
#define QUENDA_RUNNER_ATOMIC_FILE_H_

#include <string>
#include <string_view>

namespace quenda {

/// Writes `data` followed by `tail` as the file `path`. On failure returns
/// false and sets `error` to the reason; the temporary file is removed.
bool writeFileAtomically(const std::string& path, std::string_view data, std::string_view tail,
                         std::string& error);

}  // namespace quenda

#endif  // QUENDA_RUNNER_ATOMIC_FILE_H_
