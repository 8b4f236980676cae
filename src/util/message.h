// The one way a program tells a person something went wrong: lines with the
// program's prefix, each written and flushed at once so that it is never lost
// behind a later exit.
#ifndef QUENDA_UTIL_MESSAGE_H_
#define QUENDA_UTIL_MESSAGE_H_

#include <iosfwd>
#include <string>
#include <string_view>

namespace quenda {

/// Each line of `text` as `program` + ": " + the line, with a line end; the
/// run's secrets (util/secrets.h) stand as "***" in every message.
std::string messageLines(std::string_view program, std::string_view text);

/// "quenda: " + each line of `text` on standard error, flushed.
void printError(std::string_view text);

/// `program` + ": " + each line of `text` on standard error, flushed: for a
/// program of ours other than quenda.
void printError(std::string_view program, std::string_view text);

/// `program` + ": " + each line of `text` on `err`, flushed: for a program
/// whose messages go to a stream that it is given.
void printError(std::ostream& err, std::string_view program, std::string_view text);

/// A line of quenda's that stands without the prefix ("UNKNOWN ERROR!"), on
/// standard error, flushed; the prefixed line that explains it follows.
void printBareError(std::string_view text);

}  // namespace quenda

#endif  // QUENDA_UTIL_MESSAGE_H_
