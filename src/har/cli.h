// The command line of quenda-har: reads the HAR file, converts it and writes
// the files into the current directory.
#ifndef QUENDA_HAR_CLI_H_
#define QUENDA_HAR_CLI_H_

#include <string>
#include <vector>

namespace quenda::har {

/// Returns the exit code: 0 when the files were written, 1 on an error.
int runQuendaHar(int argc, char** argv);

/// What the usage text and the table that the command line is read by
/// disagree on (util/option_table.h); empty when --help lists exactly the
/// options that quenda-har takes.
std::vector<std::string> usageMismatches();

}  // namespace quenda::har

#endif  // QUENDA_HAR_CLI_H_
