// The one way the program tells a person something went wrong: a line on
// standard error with the program's prefix, flushed at once so that it is
// never lost behind a later exit.
#ifndef QUENDA_UTIL_MESSAGE_H_
#define QUENDA_UTIL_MESSAGE_H_

#include <string_view>

namespace quenda {

/// "quenda: " + `text` and a line end on standard error, flushed; the run's
/// secrets (util/secrets.h) are shown as "***".
void printError(std::string_view text);

}  // namespace quenda

#endif  // QUENDA_UTIL_MESSAGE_H_
