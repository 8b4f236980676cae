// Byte-text helpers that every part shares: ASCII case folding that no locale
// can change, and the cutting of a file's text into lines.
#ifndef QUENDA_UTIL_TEXT_H_
#define QUENDA_UTIL_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

namespace quenda {

/// `c` with A to Z folded to a to z; every other byte, 0x80 up included, as it is.
constexpr char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

/// Whether `a` and `b` are equal with only the ASCII letters folded.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

/// Whether `text` begins with `prefix`, ASCII letter case ignored.
bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);

/// `text` without the spaces and tabs at its ends.
std::string_view trimBlanks(std::string_view text);

/// Whether `name` can name an HTTP header: one or more of HTTP's token
/// characters (ASCII letters, digits and !#$%&'*+-.^_`|~).
bool isHttpHeaderName(std::string_view name);

/// The bytes that mean something in an RE2 pattern outside a class: a
/// backslash before each makes the pattern match it literally.
inline constexpr std::string_view kRegexSpecialBytes = "\\.^$|?*+()[]{}";

/// Cuts `text` at every "\n"; the "\n" is not kept, "\r" and zero bytes are.
/// The line end after the last line does not start a further, empty line, so
/// "a\nb\n" and "a\nb" both give {"a", "b"} and "" gives no line at all.
std::vector<std::string> splitLines(std::string_view text);

/// The same lines as views into `text`, for a text too large to copy.
std::vector<std::string_view> splitLineViews(std::string_view text);

}  // namespace quenda

#endif  // QUENDA_UTIL_TEXT_H_
