/*
 * Loads a file into one string and cuts such text into lines, keeping all bytes but the line
 * feeds.
 */
#include "report/lines.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quenda::report {

std::optional<std::string> readFileBytes(const std::filesystem::path& path, std::string& reason) {
  std::error_code ec;
  // Opening a directory can succeed and fail only at the first read, so it is turned away
  // beforehand.
  if (std::filesystem::is_directory(path, ec)) {
    reason = "is a directory";
    return std::nullopt;
  }
  // Cleared so that a value left by an earlier call is not reported as the reason.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    reason = errno ? std::strerror(errno) : "cannot be opened";
    return std::nullopt;
  }
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    reason = "read error";
    return std::nullopt;
  }
  return bytes;
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without "\n" ends at the end of the text; `start` then passes the size and the
    // loop stops.
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace quenda::report
