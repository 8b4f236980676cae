// The reading of a decimal command-line argument.
#ifndef QUENDA_RUNNER_DECIMAL_H_
#define QUENDA_RUNNER_DECIMAL_H_

#include <cstdint>

namespace quenda {

/// Skips leading white space, then takes an optional sign and the decimal
/// digits up to the first other character; the rest is ignored. A text that
/// does not begin with a number reads as 0, and a number beyond the signed
/// 32-bit range as the nearest end of that range.
int32_t readDecimal(const char* text);

}  // namespace quenda

#endif  // QUENDA_RUNNER_DECIMAL_H_
