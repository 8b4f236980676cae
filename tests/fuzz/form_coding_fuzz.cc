// Fuzz target of the form text coding: any bytes as a text to encode, as a
// form text to decode, and as a hexadecimal digit text.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formclient/form_coding.h"
#include "tests/fuzz/check.h"

namespace {

bool isLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The encoding holds only letters, digits, "+" and "%hh" escapes.
bool isWellFormedEncoding(const std::string& encoded) {
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '+') continue;
    if (c != '%' || i + 2 >= encoded.size() ||
        !isLowerHexDigit(encoded[i + 1]) || !isLowerHexDigit(encoded[i + 2])) {
      return false;
    }
    i += 2;
  }
  return true;
}

// hexTextToInt by the C library: only the last 8 digits count modulo 2^32, and
// a character that is not a hexadecimal digit counts as a digit 0.
int hexModel(const std::string& text) {
  std::string digits = text.size() > 8 ? text.substr(text.size() - 8) : text;
  for (char& c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) c = '0';
  }
  const unsigned long value = std::strtoul(digits.c_str(), nullptr, 16);
  return static_cast<int>(static_cast<std::uint32_t>(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // The letter test is plain ASCII, as the C locale's.
  for (const char c : text) {
    FUZZ_CHECK(wirekit::isLetterOrDigit(c) == (std::isalnum(static_cast<unsigned char>(c)) != 0));
  }

  const std::string encoded = wirekit::encodeFormText(text);
  FUZZ_CHECK(encoded.size() <= 3 * text.size());
  FUZZ_CHECK(isWellFormedEncoding(encoded));
  // Decoding gives the text back, but for its zero bytes: "%00" decodes to
  // nothing.
  std::string withoutZeros;
  for (const char c : text) {
    if (c != '\0') withoutZeros += c;
  }
  FUZZ_CHECK(wirekit::decodeFormText(encoded) == withoutZeros);

  // Any text decodes, never to more bytes than it has.
  FUZZ_CHECK(wirekit::decodeFormText(text).size() <= text.size());

  // The digit text ends at its first zero byte, as a C string does.
  const std::string digits = text.substr(0, text.find('\0'));
  FUZZ_CHECK(wirekit::hexTextToInt(digits.c_str()) == hexModel(digits));
  return 0;
}
