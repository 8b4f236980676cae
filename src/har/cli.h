// The command line of quenda-har: reads the HAR file, converts it and writes
// the files into the current directory.
#ifndef QUENDA_HAR_CLI_H_
#define QUENDA_HAR_CLI_H_

namespace quenda::har {

/// Returns the exit code: 0 when the files were written, 1 on an error.
int runQuendaHar(int argc, char** argv);

}  // namespace quenda::har

#endif  // QUENDA_HAR_CLI_H_
