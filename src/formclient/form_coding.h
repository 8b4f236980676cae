// The form text coding of application/x-www-form-urlencoded query texts, byte
// by byte: no character set is assumed or converted, and the letter and digit
// tests are plain ASCII whatever the locale.
#ifndef QUENDA_FORMCLIENT_FORM_CODING_H_
#define QUENDA_FORMCLIENT_FORM_CODING_H_

#include <string>

namespace wirekit {

/// True for the ASCII letters and digits, in either case; false for every
/// other byte, 0x80 to 0xFF included.
bool isLetterOrDigit(char c);

/// Letters and digits stay as they are, a space becomes "+", every other byte
/// an escape "%hh" with two lower-case hexadecimal digits.
std::string encodeFormText(std::string text);

/// The reverse of encodeFormText. Malformed escapes are decoded, never
/// reported; an escape of value 0 appends nothing.
std::string decodeFormText(std::string text);

/// The value of a zero-terminated hexadecimal digit text, high digit first,
/// digits in either case; a character that is not a hexadecimal digit counts
/// 0 and keeps its place. The empty text is 0. A text of any length is read
/// whole; a value past 32 bits wraps around: the result is the value modulo
/// 2^32 taken as a two's complement 32-bit integer, so "ffffffff" gives -1 and
/// "100000000" gives 0.
int hexTextToInt(const char* text);

}  // namespace wirekit

#endif  // QUENDA_FORMCLIENT_FORM_CODING_H_
