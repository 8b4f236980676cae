// The quenda-report program: its options, the reading of a play run's files
// and what it prints, writes and returns.
#ifndef QUENDA_REPORT_CLI_H_
#define QUENDA_REPORT_CLI_H_

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace quenda::report {

constexpr int kExitOk = 0;
constexpr int kExitRepliesDiffered = 1;  // --check: the results file holds a line
constexpr int kExitError = 2;

/// Runs quenda-report with `args` (without the program name). Relative file
/// names are taken from `workDir`, where the default files are looked for
/// too. The table and the diffs go to `out`; every problem goes to `err`,
/// a skipped line as "file:line: reason". Returns the exit code.
int runReport(const std::vector<std::string>& args, const std::filesystem::path& workDir,
              std::ostream& out, std::ostream& err);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_CLI_H_
