/*
 * Cuts each metrics line at its marks from the right and keeps what stands left of them as the
 * key. readMetrics runs parseMetricsLine over the text through readRunFileLines, and metricsKey
 * turns each key into a view of one set shared by the whole process. The entries hold no views of
 * the text, so it may be freed once they are read.
 */
#include "runfiles/metrics_file.h"

#include <charconv>
#include <functional>
#include <mutex>
#include <unordered_set>

#include "runfiles/line_reader.h"
#include "runfiles/run_files.h"
#include "util/text.h"

namespace quenda {
namespace {

// A decimal integer that fills all of `text`, with an optional leading "-"
// when `allowSign` is set.
bool parseInteger(std::string_view text, bool allowSign, int64_t& value) {
  if (text.empty()) return false;
  if (text[0] == '-' && !allowSign) return false;
  if (text[0] == '+' || (text[0] == '-' && text.size() == 1)) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Without the pointer check "12x" would pass as 12, since from_chars stops at the first byte
  // that is no digit.
  return ec == std::errc() && ptr == end;
}

}  // namespace

bool parseMetricsLine(std::string_view line, MetricsEntry& entry, std::string& reason) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t dash = line.rfind(kDurationMark);
  if (dash == std::string_view::npos) {
    reason = "no \" - \" before the duration";
    return false;
  }
  // For "a - b ,3 - 120" the dash is at 8 and this finds 5, leaving the key "a - b", iteration 3
  // and duration 120.
  size_t comma = line.rfind(kIterationMark, dash);
  if (comma == std::string_view::npos) {
    reason = "no \" ,\" before the iteration";
    return false;
  }
  std::string_view iteration =
      line.substr(comma + kIterationMark.size(), dash - comma - kIterationMark.size());
  std::string_view duration = line.substr(dash + kDurationMark.size());
  if (!parseInteger(iteration, false, entry.iteration) || entry.iteration < 1) {
    reason = "the iteration \"" + std::string(iteration) + "\" is not a positive integer";
    return false;
  }
  if (!parseInteger(duration, true, entry.duration)) {
    reason = "the duration \"" + std::string(duration) + "\" is not an integer";
    return false;
  }
  // Comes last, so that a refused line adds no key to the set.
  entry.key = metricsKey(line.substr(0, comma));
  return true;
}

std::string_view metricsKey(std::string_view key) {
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  static std::mutex mutex;
  static std::unordered_set<std::string, Hash, std::equal_to<>> keys;
  std::lock_guard<std::mutex> hold(mutex);
  auto found = keys.find(key);
  // Nothing is erased and a rehash does not move the strings, so views given out earlier stay
  // valid.
  if (found == keys.end()) found = keys.emplace(key).first;
  return *found;
}

std::vector<MetricsEntry> readMetrics(std::string_view text, const std::string& fileName,
                                      std::vector<std::string>& problems) {
  return readRunFileLines<MetricsEntry>(text, fileName, problems, parseMetricsLine);
}

}  // namespace quenda
