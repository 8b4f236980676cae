#include "formclient/form_coding.h"

#include <cstdint>

#include "util/text.h"

namespace wirekit {

namespace {

// The value of one hexadecimal digit, either case; 0 for any other character.
std::uint32_t hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
  return 0;
}

}  // namespace

bool isLetterOrDigit(char c) {
  // Plain ASCII folding, whatever the locale: only A to Z change.
  const char lower = quenda::lowerAscii(c);
  return (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9');
}

std::string encodeFormText(std::string text) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    if (isLetterOrDigit(c)) {
      result += c;
    } else if (c == ' ') {
      result += '+';
    } else {
      const auto byte = static_cast<unsigned char>(c);
      result += '%';
      result += kHexDigits[byte >> 4];
      result += kHexDigits[byte & 0x0f];
    }
  }
  return result;
}

std::string decodeFormText(std::string text) {
  std::string result;
  result.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '+') {
      result += ' ';
      ++pos;
    } else if (c == '%') {
      // The escape takes the next two bytes whatever they are, fewer where
      // the text ends first; they are never read again as '+' or '%'.
      const std::string digits = text.substr(pos + 1, 2);
      const int value = hexTextToInt(digits.c_str());
      if (value != 0) result += static_cast<char>(static_cast<unsigned char>(value));
      pos += 3;
    } else {
      result += c;
      ++pos;
    }
  }
  return result;
}

int hexTextToInt(const char* text) {
  // Horner's rule in unsigned 32-bit arithmetic: the same sum of digit times
  // place value, wrapping modulo 2^32 instead of overflowing.
  std::uint32_t sum = 0;
  for (const char* p = text; *p != '\0'; ++p) sum = sum * 16u + hexDigitValue(*p);
  return static_cast<int>(sum);
}

}  // namespace wirekit
