/*
 * Maps each outcome of a bounded read of a regular file to the report's own status, so that
 * callers can tell a missing file from a refused one.
 */
#include "report/inputs/input_file.h"

#include "util/read_file.h"

namespace quenda::report {

InputStatus readInputFile(const std::filesystem::path& path, std::string& bytes,
                          std::string& reason) {
  switch (readWholeFile(path, bytes, reason, {.regularOnly = true, .maxBytes = kMaxInputBytes})) {
    case ReadOutcome::kRead:
      return InputStatus::kRead;
    case ReadOutcome::kMissing:
      return InputStatus::kMissing;
    case ReadOutcome::kUnreadable:
      return InputStatus::kUnreadable;
    case ReadOutcome::kNotRegular:
      return InputStatus::kRefused;
    // This reason is built here from the constant, so the message follows the bound: 1 << 30
    // shifted right by 30 gives 1, hence "1 GiB".
    case ReadOutcome::kTooLarge:
      reason = "is larger than " + std::to_string(kMaxInputBytes >> 30) +
               " GiB, more than any play run writes";
      return InputStatus::kRefused;
  }
  return InputStatus::kUnreadable;
}

}  // namespace quenda::report
