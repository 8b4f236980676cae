// The replay records of a run: one JSON object a line, one line per fetch,
// beside the metrics file and named after the same users argument. Where the
// metrics file keeps the whole milliseconds of each successful replay, a
// record keeps what a person or the report needs to tell why a replay took
// what it took or failed: the span in microseconds, the network library's
// phases, the bytes, the status, and the reason of a failed fetch.
//
// Each record is appended as one whole line, as the other run files are, so
// several users may share a directory. Test names and workspace arguments are
// bytes; a byte sequence that is not UTF-8 is written with U+FFFD in its
// place, so a record's names match the metrics key only where both are UTF-8.
#ifndef QUENDA_RUNFILES_REPLAY_RECORDS_H_
#define QUENDA_RUNFILES_REPLAY_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenda {

/// The replay records file of a users argument: prefix + users + suffix.
constexpr std::string_view kReplayRecordsPrefix = "Replays-";
constexpr std::string_view kReplayRecordsSuffix = ".jsonl";

inline std::string replayRecordsFileName(std::string_view users) {
  return std::string(kReplayRecordsPrefix) + std::string(users) +
         std::string(kReplayRecordsSuffix);
}

/// Whether `name` (a file name without directory) is a replay records
/// file's; its users argument then goes into `users`.
bool isReplayRecordsFileName(std::string_view name, std::string* users = nullptr);

/// The network library's own clock of one fetch, each figure in microseconds
/// from the start of the fetch to the end of that phase (so they grow in this
/// order): the name lookup, the TCP connect, the TLS handshake (0 for http),
/// the first byte of the reply, and the whole transfer. With redirects they
/// cover every request of the chain.
struct ReplayPhases {
  int64_t nameLookup = 0;
  int64_t connect = 0;
  int64_t tls = 0;
  int64_t firstByte = 0;
  int64_t total = 0;
};

/// One fetch of a run, a recording's or a replay's.
struct ReplayRecord {
  std::string workspace;  // the workspace argument
  std::string test;       // the test name
  std::string user;       // the users argument
  bool record = false;    // a recording (iteration 0) rather than a replay
  int64_t iteration = 0;  // from 1 in play mode
  int status = 0;         // the final HTTP status; 0 when no reply came
  /// The timed span (end mark minus start mark) in microseconds, when the
  /// replay produced a duration.
  std::optional<int64_t> spanMicros;
  std::optional<ReplayPhases> phases;
  int64_t bytes = 0;  // reply body bytes received
  bool cut = false;   // the reply was longer than the reply file holds
  /// Why the fetch produced no duration, in the network library's words
  /// where it has them; empty when it did.
  std::string error;
  /// When the fetch ended, by the wall clock, in milliseconds since the Unix
  /// epoch: the report tells the run files of an earlier run by it.
  std::optional<int64_t> atMs;
  /// When the run that made it started, by the same clock: a run that
  /// starts while others run in its directory joins them.
  std::optional<int64_t> runStartMs;
};

/// The wall clock now, as a record's atMs.
int64_t wallClockMillis();

/// The record as one JSON line, its line end included.
std::string replayRecordLine(const ReplayRecord& record);

/// The same line appended to `out`, whose storage a writer of many records
/// reuses.
void appendReplayRecordLine(std::string& out, const ReplayRecord& record);

/// Parses one line. Returns false with the reason when it is not a record.
bool parseReplayRecordLine(std::string_view line, ReplayRecord& record, std::string& reason);

/// Every record of `text` that parses, in file order; each line that does not
/// is skipped and named in `problems` as "file:line: reason", and so is a last
/// line without its line end, the mark of a write that was cut off.
std::vector<ReplayRecord> readReplayRecords(std::string_view text, const std::string& fileName,
                                            std::vector<std::string>& problems);

}  // namespace quenda

#endif  // QUENDA_RUNFILES_REPLAY_RECORDS_H_
