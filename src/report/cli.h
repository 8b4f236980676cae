// The quenda-report program: its options, the reading of the run files and
// what it prints, writes and returns.
#ifndef QUENDA_REPORT_CLI_H_
#define QUENDA_REPORT_CLI_H_

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "report/fatal.h"

namespace quenda::report {

/// The prefix of the program's messages.
constexpr const char* kProgram = "quenda-report";

/// Runs quenda-report with `args` (without the program name). Relative file
/// names are taken from `workDir`, where the default files are looked for
/// too. Every file asked for (--html, --junit, --json) is written first; the
/// table, the verdict and the diffs (or, with --json -, the JSON) then go to
/// `out`; every problem goes to `err`, a damaged line as "file:line:
/// reason". Returns the exit code; no exception leaves it.
int runReport(const std::vector<std::string>& args, const std::filesystem::path& workDir,
              std::ostream& out, std::ostream& err);

/// What the usage text and the table that the command line is read by
/// disagree on (util/option_table.h); empty when --help lists exactly the
/// options that quenda-report takes.
std::vector<std::string> usageMismatches();

/// Writes `text` to the file descriptor `fd` (standard output): true when
/// all of it was written or the reader went away (EPIPE), which ends the
/// output quietly; false with the reason in `error` for any other failure.
bool writeOutput(int fd, std::string_view text, std::string& error);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_CLI_H_
