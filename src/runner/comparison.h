// The comparison of a replay with its expected reply, and the lines it adds
// to the results and metrics files of a play run.
#ifndef QUENDA_RUNNER_COMPARISON_H_
#define QUENDA_RUNNER_COMPARISON_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "runner/replay.h"
#include "runfiles/replay_records.h"
#include "runfiles/shared_run_file.h"

namespace quenda {

/// Takes one results line, its line end included; false when it could not
/// be written.
using ResultsSink = std::function<bool(std::string_view line)>;

/// Compares `actual`, the bytes of an actual-reply file, with `expected`, the
/// bytes of the expected-reply file, line by line, by position, splitting at
/// "\n" and comparing every byte. Once one side has ended its further lines
/// count as empty, until both have ended. Every differing line goes to
/// `results` as the test's results line. Returns false as soon as a results
/// line cannot be written.
bool compareReplies(std::string_view actual, std::string_view expected, const std::string& key,
                    const ResultsSink& results);

/// A test's expected reply, read from its file once for all the replays of
/// the test: the file is not written during a play run.
class ExpectedReply {
 public:
  /// The bytes of the test's expected-reply file, read once for the key;
  /// none when it is missing, so that every line of a reply counts as
  /// changed. One that is there but cannot be read ends the run.
  std::string_view bytes(const std::string& key);

 private:
  std::string key_;
  std::string bytes_;
  bool loaded_ = false;
};

/// The post-replay step: takes the end mark first, compares the reply that
/// this process fetched with the test's expected reply, appends the results
/// lines, then appends the metrics line of the test, to the files that the
/// run holds open. The results lines of the replay go out together (when
/// the run gathers them), whole lines in as few writes as the results
/// file's buffer allows, before the metrics line: a reader that finds a
/// replay's metrics line finds all of its results lines. With `record`, the
/// replay's record is appended to `records` before the metrics line too, so
/// that a stop that keeps a metrics line keeps its record: filled after the
/// end mark from the marks, the arguments and the outcome of `reply`, its
/// user as the caller set it. A run file that cannot be written ends the run
/// with exit code 1. Returns the end mark.
int64_t reportReplay(const std::string& testName, const char* workspace, int iteration,
                     int64_t startMark, const ReplyBuffer& reply, ExpectedReply& expected,
                     const SharedRunFile& results, const SharedRunFile& metrics,
                     ReplayRecord* record = nullptr, const SharedRunFile* records = nullptr);

}  // namespace quenda

#endif  // QUENDA_RUNNER_COMPARISON_H_
