// For the tests of the SVG charts: what a real XML parser (xmllint, Debian's
// libxml2-utils) says of an XPath on a chart. Test code only.
#ifndef QUENDA_REPORT_RENDER_XMLLINT_QUERY_H_
#define QUENDA_REPORT_RENDER_XMLLINT_QUERY_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/command_output.h"

namespace quenda::report {

constexpr const char* kXmllint = "/usr/bin/xmllint";

inline bool xmllintMissing() {
  return std::system((std::string(kXmllint) + " --version >/dev/null 2>&1").c_str()) != 0;
}

/// Writes `svg` to a file and returns what xmllint says of `xpath` on it
/// (the well-formedness check fails the test on its own), one node a line.
inline std::string xmllintQuery(const std::string& svg, const std::string& xpath) {
  // ctest runs the tests at once, each in its own process.
  std::string path = testing::TempDir() + "chart_query_" + std::to_string(getpid()) + ".svg";
  std::ofstream(path) << svg;
  std::string command = std::string(kXmllint) + " --xpath '" + xpath + "' " + path + " 2>&1";
  int status = 0;
  std::string output = quenda::test::commandOutput(command, status);
  std::remove(path.c_str());
  EXPECT_EQ(status, 0) << command << "\n" << output;
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

}  // namespace quenda::report

#endif  // QUENDA_REPORT_RENDER_XMLLINT_QUERY_H_
