// The report as a JUnit XML file, the form CI systems read test results in:
// one testsuite per run directory, one testcase per test.
#ifndef QUENDA_REPORT_RENDER_JUNIT_H_
#define QUENDA_REPORT_RENDER_JUNIT_H_

#include <string>

#include "report/model/report_model.h"

namespace quenda::report {

/// A <testsuites> document. Each testcase is named by the test's key (as the
/// table shows it) with the suite's name as classname, and takes as its
/// time the median duration of its replays in that run directory, in
/// seconds (0 for none, or a negative median). Every finding of the test in
/// that run directory is a <failure> whose type is the finding's kind, its
/// message the finding's message and its text the detail (the first hunks of
/// the diff, the missing iterations).
std::string renderJunit(const ReportModel& model);

/// Bytes from the run files as XML character data or attribute value:
/// displayText's escapes for control bytes and broken UTF-8, then xmlMarkup.
std::string xmlText(std::string_view bytes);

/// A text in displayText's form as XML: the markup characters as references,
/// the code points XML does not allow (U+FFFE, U+FFFF, control characters
/// but line feed and tab) written as escapes.
std::string xmlMarkup(std::string_view shown);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_RENDER_JUNIT_H_
