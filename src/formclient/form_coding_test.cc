#include "formclient/form_coding.h"

#include <gtest/gtest.h>

#include <string>

namespace wirekit {
namespace {

using namespace std::string_literals;

// One case of the coding: which function, its input and what it must give.
struct CodingCase {
  enum Op { kEncode, kDecode, kHex } op;
  std::string input;
  std::string expected;  // for kHex: the decimal value
};

std::ostream& operator<<(std::ostream& os, const CodingCase& c) {
  static const char* const kNames[] = {"encode", "decode", "hex"};
  return os << kNames[c.op] << "(" << testing::PrintToString(c.input) << ")";
}

class FormCodingTable : public testing::TestWithParam<CodingCase> {};

TEST_P(FormCodingTable, GivesExpected) {
  const CodingCase& c = GetParam();
  switch (c.op) {
    case CodingCase::kEncode:
      EXPECT_EQ(encodeFormText(c.input), c.expected);
      break;
    case CodingCase::kDecode:
      EXPECT_EQ(decodeFormText(c.input), c.expected);
      break;
    case CodingCase::kHex:
      EXPECT_EQ(std::to_string(hexTextToInt(c.input.c_str())), c.expected);
      break;
  }
}

constexpr auto E = CodingCase::kEncode;
constexpr auto D = CodingCase::kDecode;
constexpr auto H = CodingCase::kHex;

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, FormCodingTable,
    testing::Values(
        CodingCase{E, "", ""}, CodingCase{D, "", ""}, CodingCase{H, "", "0"},
        // Spaces: "+" both ways; an unencoded space survives decoding.
        CodingCase{E, "   ", "+++"}, CodingCase{D, "+++", "   "}, CodingCase{D, "a b", "a b"},
        CodingCase{E, "AbC9", "AbC9"},
        // Every punctuation byte is escaped, also those some URL rules keep.
        CodingCase{E, "-_.~+%&=", "%2d%5f%2e%7e%2b%25%26%3d"},
        CodingCase{E, "\t\n", "%09%0a"},
        CodingCase{E, "\xe9\xff", "%e9%ff"}, CodingCase{E, "\xc3\xa9", "%c3%a9"},
        CodingCase{E, "a\0b "s, "a%00b+"},
        CodingCase{D, "a%00b", "ab"},
        CodingCase{D, "%2B%2b", "++"}, CodingCase{D, "%C3%A9", "\xc3\xa9"},
        // One pass: a decoded '%' or '+' is not decoded again.
        CodingCase{D, "%2541%2b", "%41+"},
        // Short and malformed escapes are decoded, never reported.
        CodingCase{D, "abc%", "abc"}, CodingCase{D, "abc%4", "abc\x04"},
        CodingCase{D, "%zz", ""}, CodingCase{D, "%4z", "\x40"}, CodingCase{D, "%z4", "\x04"},
        CodingCase{D, "%%41", "\x04"
                              "1"},
        CodingCase{D, "%+1", "\x01"},  // a '+' inside an escape is a digit, worth 0
        CodingCase{H, "ff", "255"}, CodingCase{H, "FF", "255"}, CodingCase{H, "a", "10"},
        CodingCase{H, "100", "256"}, CodingCase{H, "g1", "1"}, CodingCase{H, "7fffffff", "2147483647"},
        // Past 32 bits the value wraps around modulo 2^32.
        CodingCase{H, "ffffffff", "-1"}, CodingCase{H, "100000000", "0"},
        CodingCase{H, "123456789abcdef", "-1985229329"}));

TEST(FormCodingTest, IsLetterOrDigitIsPlainAscii) {
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<char>(b);
    const bool expected = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    EXPECT_EQ(isLetterOrDigit(c), expected) << "byte " << b;
  }
}

TEST(FormCodingTest, EveryNonZeroByteSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::string encoded = encodeFormText(all);
  // Only letters, digits, '+' and three-character escapes.
  EXPECT_EQ(encoded.find_first_not_of(
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+%"),
            std::string::npos);
  EXPECT_EQ(decodeFormText(encoded), all);
}

}  // namespace
}  // namespace wirekit
