// The replay records of a run joined to its metrics lines: where a record
// of the same test and iteration agrees with the line's whole milliseconds,
// the report takes the record's span in microseconds and its phases. Where
// there are no records (an older run, or a line without its record) the
// whole milliseconds stay, so a run is reported either way.
#ifndef QUENDA_REPORT_INPUTS_REPLAY_SPANS_H_
#define QUENDA_REPORT_INPUTS_REPLAY_SPANS_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runfiles/metrics_file.h"
#include "runfiles/replay_records.h"

namespace quenda::report {

/// The span and phases of each metrics entry, in the entries' order (none
/// where no record fits). A record fits the first entry not yet matched of
/// its test key and iteration, when it is a replay with a span that is
/// within a millisecond of the entry's duration; `unmatched` counts the
/// entries that had a record of their key and iteration that did not fit.
struct ReplaySpan {
  std::optional<int64_t> spanUs;
  std::optional<ReplayPhases> phases;
};
std::vector<ReplaySpan> matchRecords(const std::vector<MetricsEntry>& entries,
                                     const std::vector<ReplayRecord>& records, size_t& unmatched);

/// The replay records file beside a metrics file, when its name is a
/// metrics file's: Replays-USERS.jsonl for PerformanceMetrics-USERS.txt.
std::optional<std::filesystem::path> recordsBeside(const std::filesystem::path& metricsFile);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_INPUTS_REPLAY_SPANS_H_
