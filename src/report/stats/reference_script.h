// For the tests of the rank statistics: runs a reference script of Debian's
// /usr/bin/python3 (scipy, numpy) on a file of cases and returns what it
// printed. Test code only.
#ifndef QUENDA_REPORT_STATS_REFERENCE_SCRIPT_H_
#define QUENDA_REPORT_STATS_REFERENCE_SCRIPT_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/command_output.h"
#include "tests/peers.h"

namespace quenda::report {

constexpr const char* kReferencePython = "/usr/bin/python3";

inline bool scipyMissing() {
  return std::system((std::string(kReferencePython) + " -c 'import scipy.stats' 2>/dev/null")
                         .c_str()) != 0;
}

// The start of a test against a reference script: without scipy it skips,
// or fails where the peers are required (tests/peers.h).
#define QUENDA_NEEDS_SCIPY()                                                  \
  if (!::quenda::report::scipyMissing()) {                                    \
  } else                                                                      \
    QUENDA_PEER_MISSING() << ::quenda::report::kReferencePython               \
                          << " has no scipy; install python3-scipy (tools/test.sh does)"

/// The lines of the standard output of `script` given a file that holds
/// `cases`, each as a stream of its fields; on a failure of the script, none,
/// with the command and its status in `failure`.
inline std::vector<std::istringstream> runReferenceScript(const std::string& script,
                                                          const std::string& cases,
                                                          std::string& failure) {
  // ctest runs the tests at once, each in a process of its own.
  std::string input = testing::TempDir() + "reference_cases_" + std::to_string(getpid()) + ".txt";
  std::ofstream(input) << cases;
  std::string command = std::string(kReferencePython) + " " + script + " " + input;
  int status = 0;
  const std::string output = quenda::test::commandOutput(command, status);
  std::remove(input.c_str());
  if (status != 0) {
    failure = command + " failed (status " + std::to_string(status) + ")";
    return {};
  }
  std::vector<std::istringstream> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) lines.emplace_back(line);
  return lines;
}

/// What `script` answers to each of `cases`: `write(stream, c)` puts a case
/// on a line of the script's input, `read(fields)` takes one line of its
/// output apart. On a failure of the script, a test failure that names it,
/// and no answer.
template <typename Reference, typename Case, typename Write, typename Read>
std::vector<Reference> askReference(const std::string& script, const std::vector<Case>& cases,
                                    Write write, Read read) {
  std::ostringstream input;
  for (const Case& c : cases) {
    write(input, c);
    input << '\n';
  }
  std::string failure;
  std::vector<Reference> answers;
  for (std::istringstream& fields : runReferenceScript(script, input.str(), failure))
    answers.push_back(read(fields));
  if (!failure.empty()) ADD_FAILURE() << failure;
  return answers;
}

}  // namespace quenda::report

#endif  // QUENDA_REPORT_STATS_REFERENCE_SCRIPT_H_
