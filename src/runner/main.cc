// quenda: records and replays HTTP page requests as a regression and timing test.
#include <csignal>

#include "runner/driver.h"

int main(int argc, char** argv) {
  // A server that closes the connection must fail a read, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  return quenda::runQuenda(argc, argv);
}
