// quenda-report: a summary of what a play run found.
#include <iostream>
#include <string>
#include <vector>

#include "report/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return quenda::report::runReport(args, ".", std::cout, std::cerr);
}
