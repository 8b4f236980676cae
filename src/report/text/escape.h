// Showing reply bytes on a terminal or in a page without letting control
// bytes or broken UTF-8 garble the output.
#ifndef QUENDA_REPORT_TEXT_ESCAPE_H_
#define QUENDA_REPORT_TEXT_ESCAPE_H_

#include <string>
#include <string_view>

namespace quenda::report {

/// A printable form of `bytes` that maps back to them one to one: valid
/// UTF-8 and tabs stay as they are; a backslash becomes "\\", a carriage
/// return "\r", a zero byte "\0", and every other control byte, DEL and
/// every byte that is not part of a valid UTF-8 sequence "\xHH".
std::string displayText(std::string_view bytes);

/// A mask pattern as its user wrote it, when that is printable UTF-8 (tabs
/// allowed): `\C+` stays `\C+`. Any other pattern goes through displayText,
/// as no JSON string or page can hold its bytes as they are.
std::string patternText(std::string_view pattern);

/// `text` with &, <, >, " and ' written as HTML character references.
std::string htmlEscape(std::string_view text);

/// How many columns `text` (valid UTF-8, as displayText gives) takes up,
/// counting one per code point.
size_t displayWidth(std::string_view text);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_TEXT_ESCAPE_H_
