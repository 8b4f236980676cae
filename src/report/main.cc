// quenda-report: a summary of what play runs found.
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "report/cli.h"
#include "util/message.h"

int main(int argc, char** argv) {
  // A reader of the output that goes away (| head) shows as EPIPE, which
  // ends the output quietly; the files are written by then.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::ostringstream out;
  int code = quenda::report::runReport(args, ".", out, std::cerr);
  std::string error;
  if (!quenda::report::writeOutput(STDOUT_FILENO, out.str(), error)) {
    quenda::printError(std::cerr, quenda::report::kProgram,
                       "cannot write to standard output: " + error);
    code = quenda::report::kExitError;
  }
  return code;
}
