// A time as the report shows and stores it: UTC, so that a report reads the
// same on every machine (when a run's files were written, on the page, in the
// JSON summary and the JUnit file; a history run's times and id).
#ifndef QUENDA_REPORT_TEXT_UTC_TIME_H_
#define QUENDA_REPORT_TEXT_UTC_TIME_H_

#include <chrono>
#include <string>

namespace quenda::report {

/// `when` in UTC through strftime's `format`, e.g. "%Y-%m-%dT%H:%M:%SZ".
std::string utcTime(std::chrono::system_clock::time_point when, const char* format);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_TEXT_UTC_TIME_H_
