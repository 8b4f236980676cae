// The run driver: the command line, the loop over the workspace file in record
// or play mode with the pauses and timing marks, and every exit of the run.
#ifndef QUENDA_RUNNER_DRIVER_H_
#define QUENDA_RUNNER_DRIVER_H_

namespace quenda {

/// Runs Quenda on its command line and returns the process exit code.
int runQuenda(int argc, char** argv);

}  // namespace quenda

#endif  // QUENDA_RUNNER_DRIVER_H_
