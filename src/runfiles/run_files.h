// The files of a run, as the program writes them and quenda-report reads
// them: their names and the form of their lines, spelled in this one place.
//
// A test is known in every run file by its key: the workspace argument and
// the test name run together ("tests.txt" + "login"). The key is the prefix
// of the test's reply files and of its results and metrics lines.
#ifndef QUENDA_RUNFILES_RUN_FILES_H_
#define QUENDA_RUNFILES_RUN_FILES_H_

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quenda {

/// The results file: one line per differing reply line.
constexpr std::string_view kResultsFile = "TestResults.txt";

/// The metrics file of a users argument: prefix + users + suffix.
constexpr std::string_view kMetricsFilePrefix = "PerformanceMetrics-";
constexpr std::string_view kMetricsFileSuffix = ".txt";

/// The reply files of a test: key + suffix.
constexpr std::string_view kExpectedReplySuffix = "-exp.txt";
constexpr std::string_view kActualReplySuffix = "-act.txt";

/// A reply file holds at most this many bytes of the reply, then one "\n".
constexpr std::size_t kReplyFileMaxBytes = 499'999;

/// The bytes of a reply file that holds `reply`.
inline std::string replyFileBytes(std::string_view reply) {
  std::string bytes(reply.substr(0, kReplyFileMaxBytes));
  bytes += '\n';
  return bytes;
}

/// Between the key and the actual line of a results line.
constexpr std::string_view kFailedMark = ",  Failed,";
/// Between the key and the iteration, and the iteration and the duration,
/// of a metrics line.
constexpr std::string_view kIterationMark = " ,";
constexpr std::string_view kDurationMark = " - ";

/// What a reader says of a run file whose last line has no line end: every
/// line is written whole with its line end, so the write was cut off.
constexpr std::string_view kNoLineEndReason =
    "the last line has no line end: the file was cut off while it was written "
    "(was the run stopped?)";

inline std::string testKey(std::string_view workspace, std::string_view testName) {
  return std::string(workspace) + std::string(testName);
}

inline std::string metricsFileName(std::string_view users) {
  return std::string(kMetricsFilePrefix) + std::string(users) + std::string(kMetricsFileSuffix);
}

/// Whether `name` (a file name without directory) is `prefix`, a users
/// argument and `suffix`, as the run files of one users argument are named
/// (the metrics, replay and pair records); the users argument then goes
/// into `users`.
inline bool isUsersFileName(std::string_view name, std::string_view prefix,
                            std::string_view suffix, std::string* users) {
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix))
    return false;
  if (users) *users = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return true;
}

/// Whether `name` (a file name without directory) is a metrics file's; its
/// users argument then goes into `users`.
inline bool isMetricsFileName(std::string_view name, std::string* users = nullptr) {
  return isUsersFileName(name, kMetricsFilePrefix, kMetricsFileSuffix, users);
}

inline std::string expectedReplyFile(std::string_view key) {
  return std::string(key) + std::string(kExpectedReplySuffix);
}

inline std::string actualReplyFile(std::string_view key) {
  return std::string(key) + std::string(kActualReplySuffix);
}

/// One results line, its line end included.
inline std::string resultsLine(std::string_view key, std::string_view actualLine) {
  std::string line;
  line.reserve(key.size() + kFailedMark.size() + actualLine.size() + 1);
  line.append(key).append(kFailedMark).append(actualLine) += '\n';
  return line;
}

/// One metrics line, its line end included, appended to `out`.
inline void appendMetricsLine(std::string& out, std::string_view key, int64_t iteration,
                              int64_t duration) {
  const auto appendNumber = [&out](int64_t value) {
    char digits[24];
    out.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr -
                                           digits));
  };
  out.append(key).append(kIterationMark);
  appendNumber(iteration);
  out.append(kDurationMark);
  appendNumber(duration);
  out += '\n';
}

/// One metrics line, its line end included.
inline std::string metricsLine(std::string_view key, int64_t iteration, int64_t duration) {
  std::string line;
  appendMetricsLine(line, key, iteration, duration);
  return line;
}

}  // namespace quenda

#endif  // QUENDA_RUNFILES_RUN_FILES_H_
