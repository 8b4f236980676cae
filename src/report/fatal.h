// The exit codes of quenda-report. It ends early by a Fatal (util/fatal.h),
// thrown where the report cannot go on (an input that cannot be read,
// options that do not fit together, an output that cannot be written) and
// caught once, by runReport, which prints its message and returns its code.
// What a caller handles is a bool and an error text instead.
#ifndef QUENDA_REPORT_FATAL_H_
#define QUENDA_REPORT_FATAL_H_

#include "util/fatal.h"

namespace quenda::report {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // --check: a test failed or missed replays
constexpr int kExitError = 2;   // the inputs cannot be read, or a line of them is damaged

}  // namespace quenda::report

#endif  // QUENDA_REPORT_FATAL_H_
