/*
 * Turns limit texts into Threshold values and checks a test's figures against them. parseThreshold
 * splits off the test key and hands the rest to parseLimit; readThresholds runs it over the lines
 * of a file and collects messages for the bad ones. The helper applying then picks the one
 * threshold that counts for a test and a statistic, and both limitFor and checkThresholds go
 * through it, so they agree on the limit. The order of the vector matters, because a later entry
 * overrides an earlier one of the same scope.
 */
#include "report/stats/thresholds.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "report/text/escape.h"
#include "util/text.h"

namespace quenda::report {
namespace {

// The names that parseLimit accepts and the order in which checkThresholds reports breaches both
// come from this array, so a new Stat has to be added here as well as to the switches below.
constexpr std::array<Stat, 5> kStats = {Stat::Min, Stat::Median, Stat::P90, Stat::P99, Stat::Max};

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string quoted(std::string_view text) { return "\"" + displayText(text) + "\""; }

// STAT=MS; on failure, the reason.
bool parseLimit(std::string_view text, Threshold& threshold, std::string& reason) {
  size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    reason = "no '='; write STAT=MS for every test or TEST:STAT=MS for one";
    return false;
  }
  std::string_view name = trimBlanks(text.substr(0, equals));
  std::string_view ms = trimBlanks(text.substr(equals + 1));
  auto stat =
      std::find_if(kStats.begin(), kStats.end(), [&](Stat s) { return name == statName(s); });
  if (stat == kStats.end()) {
    reason = name.empty() ? "no statistic before '='" : "unknown statistic " + quoted(name);
    reason += " (one of min, median, p90, p99, max)";
    return false;
  }
  std::string_view digits = ms;
  // The size must exceed two, so a bare "ms" keeps its letters and is refused as not a number. "5
  // ms" loses the suffix and then the blank, which leaves "5".
  if (digits.size() > 2 && digits.substr(digits.size() - 2) == "ms")
    digits = trimBlanks(digits.substr(0, digits.size() - 2));
  int64_t limit = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, limit);
  // from_chars stops at the first character it cannot use, so ptr != end catches "1.5" and "5s".
  // It does accept a minus sign, hence the separate test for '-', which refuses "-0" too.
  if (digits.empty() || digits[0] == '-' || ec != std::errc() || ptr != end) {
    reason = ms.empty() ? "no limit after '='"
                        : "the limit " + quoted(ms) +
                              (ec == std::errc::result_out_of_range
                                   ? " is too large"
                                   : " is not a whole number of milliseconds");
    return false;
  }
  threshold.stat = *stat;
  threshold.limit = limit;
  return true;
}

// The last threshold naming the test for `stat`, or else the last for every test.
const Threshold* applying(const std::vector<Threshold>& thresholds, std::string_view key,
                          Stat stat) {
  // Both pointers refer into the caller's vector, so the result holds only while that vector is
  // alive and unchanged. Each later match overwrites the earlier one, which makes the last one
  // win.
  const Threshold* forAll = nullptr;
  const Threshold* forTest = nullptr;
  for (const Threshold& t : thresholds) {
    if (t.stat != stat) continue;
    if (!t.test)
      forAll = &t;
    else if (*t.test == key)
      forTest = &t;
  }
  return forTest ? forTest : forAll;
}

}  // namespace

const char* statName(Stat stat) {
  switch (stat) {
    case Stat::Min:
      return "min";
    case Stat::Median:
      return "median";
    case Stat::P90:
      return "p90";
    case Stat::P99:
      return "p99";
    case Stat::Max:
      return "max";
  }
  return "?";
}

int64_t statValue(const DurationStats& stats, Stat stat) {
  switch (stat) {
    case Stat::Min:
      return stats.min;
    case Stat::Median:
      return stats.median;
    case Stat::P90:
      return stats.p90;
    case Stat::P99:
      return stats.p99;
    case Stat::Max:
      return stats.max;
  }
  return 0;
}

bool parseThreshold(std::string_view given, Threshold& threshold, std::string& error) {
  // Parsing fills a local, so the caller's threshold stays untouched on failure.
  Threshold parsed;
  parsed.origin.assign(given);
  std::string reason;
  size_t colon = given.rfind(':');
  std::string_view limit = given;
  if (trimBlanks(given).empty()) {
    reason = "empty; write STAT=MS for every test or TEST:STAT=MS for one";
  } else if (colon == 0) {
    reason = "no test before ':'";
  } else if (colon != std::string_view::npos) {
    parsed.test.emplace(given.substr(0, colon));
    limit = given.substr(colon + 1);
  }
  // A reason set above skips parseLimit, so the first fault found is the one reported.
  if (reason.empty() && parseLimit(limit, parsed, reason)) {
    threshold = std::move(parsed);
    return true;
  }
  error = "bad threshold " + quoted(given) + ": " + reason;
  return false;
}

std::vector<Threshold> readThresholds(std::string_view text, const std::string& fileName,
                                      std::vector<std::string>& problems) {
  std::vector<Threshold> thresholds;
  std::vector<std::string> lines = splitLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view content = trimBlanks(line);
    if (content.empty() || content.front() == '#') continue;
    std::string where = fileName + ":" + std::to_string(i + 1);
    Threshold threshold;
    std::string error;
    // The untrimmed line is parsed, since blanks before a test key belong to the key; content
    // serves only to recognise blank lines and comments.
    if (parseThreshold(line, threshold, error)) {
      // Replaces the limit text that parseThreshold stored, so that a breach points to the line of
      // the file.
      threshold.origin = where;
      thresholds.push_back(std::move(threshold));
    } else {
      problems.push_back(where + ": " + error);
    }
  }
  return thresholds;
}

std::optional<int64_t> limitFor(const std::vector<Threshold>& thresholds, std::string_view key,
                                Stat stat) {
  if (const Threshold* t = applying(thresholds, key, stat)) return t->limit;
  return std::nullopt;
}

std::vector<Breach> checkThresholds(const std::vector<Threshold>& thresholds, std::string_view key,
                                    const DurationStats& stats) {
  std::vector<Breach> breaches;
  for (Stat stat : kStats) {
    const Threshold* t = applying(thresholds, key, stat);
    // statValue gives the whole milliseconds even where the stats also carry spans, and a figure
    // equal to its limit passes.
    if (t && statValue(stats, stat) > t->limit)
      breaches.push_back({std::string(key), stat, statValue(stats, stat), t->limit, t->origin});
  }
  return breaches;
}

std::string describeBreach(const Breach& breach) {
  return displayText(breach.test) + ": " + statName(breach.stat) + " " +
         std::to_string(breach.figure) + " ms is over the limit of " +
         std::to_string(breach.limit) + " ms (" + displayText(breach.origin) + ")";
}

std::vector<Threshold> thresholdsForOtherTests(const std::vector<Threshold>& thresholds,
                                               const std::vector<std::string>& keys) {
  std::vector<Threshold> other;
  for (const Threshold& t : thresholds)
    if (t.test && std::find(keys.begin(), keys.end(), *t.test) == keys.end()) other.push_back(t);
  return other;
}

}  // namespace quenda::report
