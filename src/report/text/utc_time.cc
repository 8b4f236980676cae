/*
 * Turns a time point into UTC text.
 */
#include "report/text/utc_time.h"

#include <ctime>

namespace quenda::report {

std::string utcTime(std::chrono::system_clock::time_point when, const char* format) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char buffer[64];
  // strftime returns 0 when the text does not fit the buffer, which gives an empty string.
  size_t length = std::strftime(buffer, sizeof buffer, format, &parts);
  return std::string(buffer, length);
}

}  // namespace quenda::report
