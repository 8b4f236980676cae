// What the run driver's loop makes of a workspace file, for the tests and the
// fuzz target of the workspace reader: the tests it runs, and whether it
// stops on an empty name or at the end of the file.
#ifndef QUENDA_TESTS_WORKSPACE_LOOP_H_
#define QUENDA_TESTS_WORKSPACE_LOOP_H_

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "runfiles/workspace.h"

namespace quenda::test {

struct WorkspaceOutcome {
  std::vector<TestEntry> tests;
  bool endsOnEmptyName = false;  // else the loop ended at the end of the file
};

inline WorkspaceOutcome runWorkspaceLoop(const std::string& file) {
  std::istringstream in(file, std::ios::binary);
  WorkspaceReader reader(in);
  WorkspaceOutcome out;
  std::string error;
  while (reader.good()) {
    TestEntry entry;
    // The files given here hold no field over the bound and read without
    // error: one that does is a fault of the test, to be loud about.
    if (!reader.next(entry, error)) throw std::runtime_error(error);
    if (entry.name.empty()) {
      out.endsOnEmptyName = true;
      break;
    }
    out.tests.push_back(entry);
  }
  return out;
}

}  // namespace quenda::test

#endif  // QUENDA_TESTS_WORKSPACE_LOOP_H_
