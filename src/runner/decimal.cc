#include "runner/decimal.h"

#include <limits>

namespace quenda {

int32_t readDecimal(const char* text) {
  const char* p = text;
  // The C locale's white space: blank, tab, line feed, vertical tab, form feed, return.
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Accumulate towards the far end of the range so that the lowest value,
  // whose magnitude has no positive counterpart, is read exactly.
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  int64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > kMax + 1) magnitude = kMax + 1;  // saturated; the rest cannot matter
  }
  int64_t value = negative ? -magnitude : magnitude;
  if (value > kMax) return static_cast<int32_t>(kMax);
  if (value < kMin) return static_cast<int32_t>(kMin);
  return static_cast<int32_t>(value);
}

}  // namespace quenda
