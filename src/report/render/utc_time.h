// When a run's files were written, as the page, the JSON summary and the
// JUnit file show it: UTC, so that a report reads the same on every machine.
#ifndef QUENDA_REPORT_RENDER_UTC_TIME_H_
#define QUENDA_REPORT_RENDER_UTC_TIME_H_

#include <chrono>
#include <string>

namespace quenda::report {

/// `when` in UTC through strftime's `format`, e.g. "%Y-%m-%dT%H:%M:%SZ".
std::string utcTime(std::chrono::system_clock::time_point when, const char* format);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_RENDER_UTC_TIME_H_
