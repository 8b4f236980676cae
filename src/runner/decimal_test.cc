/*
 * Feeds readDecimal a table of texts covering white space, signs, trailing characters, texts
 * without a number and both ends of the 32-bit range.
 */
#include "runner/decimal.h"

#include <gtest/gtest.h>

TEST(ReadDecimal, ReadsLikeTheCLibraryAndSaturatesAt32Bits) {
  // The lowest value is spelled -2147483647 - 1 because 2147483648 does not fit an int literal.
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"1", 1},
      {"0", 0},
      {"  \t\n42", 42},
      {"+7", 7},
      {"-3", -3},
      {"1x", 1},
      {"12 34", 12},
      {"play", 0},
      {"", 0},
      {"-", 0},
      {"+-1", 0},
      {" - 1", 0},
      {"0009", 9},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"99999999999999999999999", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", -2147483647 - 1},
      {"-99999999999999999999999", -2147483647 - 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(quenda::readDecimal(c.text), c.value) << '"' << c.text << '"';
}
